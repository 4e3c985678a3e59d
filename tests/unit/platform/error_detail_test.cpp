// Errors that carry a record of their own, found again through wrapping.
#include <gtest/gtest.h>

#include <string>

#include "platform/error.hpp"
#include "platform/format.hpp"

namespace orvane {
namespace {

struct NotFound {
  std::string name;
};
struct Other {
  int code = 0;
};

TEST(ErrorDetail, IsFoundThroughWrappingAndKeepsMessageHintAndCause) {
  const Error sentinel("no such thing");
  const Error typed =
      Error("cluster c not found", sentinel.withHint("list the clusters")).withDetail(NotFound{"c"});
  EXPECT_EQ(typed.message(), "cluster c not found");
  EXPECT_EQ(typed.hint(), "list the clusters");
  EXPECT_TRUE(isError(typed, sentinel));

  const Error wrapped = errorf("login: %w", errorf("step: %w", typed));
  const NotFound* found = errorAs<NotFound>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "c");
  EXPECT_EQ(errorAs<Other>(wrapped), nullptr) << "another type is not found";
  EXPECT_EQ(errorAs<NotFound>(errorf("login: %v", typed)), nullptr) << "%v flattens the record away";
  EXPECT_EQ(errorAs<NotFound>(Error("cluster c not found")), nullptr) << "the same text is not the record";

  // The record nearest to the outside wins.
  const Error twice = errorf("outer: %w", wrapped).withDetail(NotFound{"outer"});
  EXPECT_EQ(errorAs<NotFound>(twice)->name, "outer");
}

}  // namespace
}  // namespace orvane
