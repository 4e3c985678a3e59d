/*
 * Locates the Node peers in the source tree and checks what a browser login needs.
 */
#include "support/test_peers.hpp"

#include <cstdlib>

namespace orvane::testing {

std::filesystem::path testPeersDirectory() {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "peers";
}

::testing::AssertionResult browserPeersInstalled(const std::string& module) {
  // Only existence is checked, for the module's folder and Chromium's fixed path; either one
  // missing gives the same failure message.
  if (std::filesystem::exists(testPeersDirectory() / "node_modules" / module) &&
      std::filesystem::exists("/usr/bin/chromium")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the test peers are missing: run scripts/install-deps";
}

}  // namespace orvane::testing
