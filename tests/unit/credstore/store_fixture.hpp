// A home directory of the test's own, a fixed clock and a captured log for the
// credential-store tests, and a way to run code in a forked child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>

#include "credstore/local_cred_store.hpp"
#include "platform/clock.hpp"
#include "platform/logger.hpp"
#include "support/temp_dir.hpp"

namespace orvane::credstore {

class StoreFixture : public ::testing::Test {
 protected:
  // 2026-01-01T00:00:00Z.
  static std::chrono::system_clock::time_point start() {
    using namespace std::chrono;
    return sys_days{year{2026} / January / 1};
  }

  StoreEnvironment environment() {
    return {[home = home_.path().string()]() -> Result<std::string> { return home; }, &clock_, &logger_};
  }
  std::string storeFile(const std::string& name) const {
    return home_.file(std::string(".qen/vessctl/") + name);
  }
  // Writes a store file with `text` and the permission bits `mode`.
  std::string writeStoreFile(const std::string& name, const std::string& text, mode_t mode = 0600) const {
    const std::string path = home_.write(std::string(".qen/vessctl/") + name, text);
    ::chmod(path.c_str(), mode);
    return path;
  }

  testing::TempDir home_{"orvane-credstore"};
  FixedClock clock_{start()};
  std::ostringstream log_;
  Logger logger_{log_, clock_};
};

// Permission bits of `path`, or -1 when it cannot be looked at.
int modeOf(const std::string& path);
// The whole content of `path` ("" when unreadable).
std::string contentOf(const std::string& path);

// Everything left to read from `fd` (which stays open).
std::string readAll(int fd);

// Runs `body` in a forked child process and returns the text it returned. The
// child ends with _exit, so nothing of the test process runs twice. A child
// that does not end normally fails the test.
std::string runInChild(const std::function<std::string()>& body);

}  // namespace orvane::credstore
