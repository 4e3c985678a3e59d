#include "app/app.hpp"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <stdexcept>

namespace orvane::app {
namespace {

// An allocation failure used to escape main and end in std::terminate (exit
// 134, no message).
TEST(App, AllocationFailureIsAnErrorNotAnAbort) {
  std::ostringstream out;
  EXPECT_EQ(runGuarded([]() -> int { throw std::bad_alloc(); }, out), 1);
  EXPECT_EQ(out.str(), "Error: out of memory\n");

  std::ostringstream quiet;
  EXPECT_EQ(runGuarded([] { return 0; }, quiet), 0);
  EXPECT_EQ(runGuarded([] { return 1; }, quiet), 1);
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace orvane::app
