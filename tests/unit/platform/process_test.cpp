#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace orvane::process {
namespace {

TEST(Run, CapturesBothStreamsExitStatusAndInput) {
  Options options;
  options.argv = {"sh", "-c", "cat; echo to-err >&2; exit 3"};
  options.input = "fed through stdin";
  auto result = run(options);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->standardOutput, "fed through stdin");
  EXPECT_EQ(result->standardError, "to-err\n");
  EXPECT_EQ(result->exitCode, 3);
  EXPECT_FALSE(result->success());
  EXPECT_EQ(result->describe(), "exit status 3");
}

TEST(Run, LargeOutputOnBothStreamsDoesNotDeadlock) {
  Options options;
  // More than a pipe buffer on each stream, written alternately.
  options.argv = {"sh", "-c",
                  "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                  "echo abcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done"};
  auto result = run(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standardOutput.size(), 2000u * 41);
  EXPECT_EQ(result->standardError.size(), 2000u * 31);
  EXPECT_TRUE(result->success());
}

TEST(Run, NoInputMeansEmptyStdinAndEnvironmentIsReplaced) {
  Options options;
  options.argv = {"/bin/sh", "-c", "cat; printf '%s' \"$ONLY\"; printf '[%s]' \"$HOME\""};
  options.environment = std::vector<std::string>{"ONLY=this"};
  auto result = run(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->standardOutput, "this[]");
}

TEST(Run, StartFailuresInGoWording) {
  Options missing;
  missing.argv = {"orvane-no-such-program-xyz"};
  auto result = run(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "exec: \"orvane-no-such-program-xyz\": executable file not found in $PATH");

  Options absolute;
  absolute.argv = {"/nonexistent/prog"};
  auto second = run(absolute);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "exec: \"/nonexistent/prog\": no such file or directory");
}

TEST(Run, KilledBySignal) {
  Options options;
  options.argv = {"sh", "-c", "kill -TERM $$"};
  auto result = run(options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->signal, 15);
  EXPECT_EQ(result->describe(), "signal: Terminated");
}

// Ignores SIGPIPE, starts a program and exits with 0 when that program's
// SIGPIPE is not ignored, 1 when it is, 2 when it could not be asked.
[[noreturn]] void exitWithChildPipeSignalDisposition() {
  std::signal(SIGPIPE, SIG_IGN);
  Options options;
  options.argv = {"sed", "-n", "s/^SigIgn:[[:space:]]*//p", "/proc/self/status"};
  auto result = run(options);
  if (!result || !result->success()) std::_Exit(2);
  const unsigned long long ignored = std::stoull(result->standardOutput, nullptr, 16);
  std::_Exit((ignored & (1ULL << (SIGPIPE - 1))) != 0 ? 1 : 0);
}

// The program ignores SIGPIPE; the programs it starts must not inherit that.
// In a process of its own, since the disposition is process-wide.
TEST(RunDeathTest, StartedProgramsGetTheDefaultPipeSignalBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithChildPipeSignalDisposition(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane::process
