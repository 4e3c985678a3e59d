#include "platform/process.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orvane::process
