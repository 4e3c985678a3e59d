#include "platform/browser.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using orvane::testing::readFile;

class RunOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An opener that records its arguments one per line and writes to stdout.
    writeScript("opener",
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$0.args\"; done\n"
                "echo opened-on-stdout\n");
    writeScript("failing", "#!/bin/sh\nexit 3\n");
  }
  void writeScript(const std::string& name, const std::string& text) {
    // The script must be executable, or the opener could not be started.
    fs::permissions(dir_.write(name, text), fs::perms::owner_all);
  }

  orvane::testing::TempDir dir_{"orvane-browser"};
};

TEST_F(RunOpenerTest, PassesTheURLAsOneArgumentWithoutAShellAndKeepsStdoutClean) {
  // The URL holds spaces, quotes, ";" and two forms of command substitution, so a shell reading it
  // would split it or run "touch pwned".
  const std::string url = "http://127.0.0.1:8000/login?a=1&b=$(touch pwned);x`y` 'z'";
  // Standard output and error of this process go to files while the opener runs.
  const std::string outFile = dir_.file("stdout"), errFile = dir_.file("stderr");
  // Flushes text still buffered by this process, which would otherwise land in the capture files
  // once the descriptors are switched.
  fflush(stdout);
  fflush(stderr);
  const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  const int outFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(outFd, STDOUT_FILENO);
  dup2(errFd, STDERR_FILENO);
  auto opened = runOpener(dir_.file("opener"), url);
  // The real streams come back before the first assertion, so failure messages reach the terminal
  // and not the files.
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  for (const int fd : {savedOut, savedErr, outFd, errFd}) close(fd);

  ASSERT_TRUE(opened) << opened.error().message();
  // The script writes one line per argument, so a single line holding the whole URL shows it
  // arrived unsplit.
  EXPECT_EQ(readFile(dir_.file("opener.args")), url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(readFile(outFile), "");
  // What the opener prints to its standard output must come out on standard error.
  EXPECT_EQ(readFile(errFile), "opened-on-stdout\n");
}

TEST_F(RunOpenerTest, ReportsOpenersThatCannotStartOrFail) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {dir_.file("missing"), "unable to start"},
      {dir_.file("failing"), "exited with status 3"},
  };
  for (const auto& [program, error] : cases) {
    SCOPED_TRACE(program);
    auto opened = runOpener(program, "http://127.0.0.1/");
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message().find(error), std::string::npos) << opened.error().message();
  }
}

}  // namespace
}  // namespace orvane
