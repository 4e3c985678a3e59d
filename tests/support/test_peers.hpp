// Where the test peers are (the Node programs of tests/peers, with the modules
// scripts/install-deps installs for them) and whether a browser login can run
// against them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orvane::testing {

// The tests/peers directory of the source tree (ORVANE_SOURCE_DIR; the
// working directory when that is not set).
std::filesystem::path testPeersDirectory();

// Success when the peers' Node module `module` and /usr/bin/chromium are
// installed; otherwise a failure that says to run scripts/install-deps.
::testing::AssertionResult browserPeersInstalled(const std::string& module);

}  // namespace orvane::testing
