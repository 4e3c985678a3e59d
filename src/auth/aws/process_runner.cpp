/*
 * Starts programs from an argument list and turns a configured command line into such a list. The
 * two halves are independent: splitCommandLine is a pure character scanner, and its non-empty
 * result satisfies the runner's need for a program name in argv[0]. The runner holds no state, so
 * one shared instance serves every caller.
 */
#include "auth/aws/process_runner.hpp"

#include <cstring>
#include <optional>

#include "platform/format.hpp"
#include "platform/process.hpp"

namespace orvane::aws {

namespace {

// The program shares this process's standard input and standard error; only
// its standard output, the credentials, is taken.
class SystemProcessRunner : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const std::vector<std::string>& argv) override {
    if (argv.empty()) return fail("no program to run");
    auto finished = process::run({.argv = argv,
                                  .standardInput = process::Stream::inherit,
                                  .standardOutput = process::Stream::capture,
                                  .standardError = process::Stream::inherit});
    if (!finished) return fail(errorf("unable to start %s: %v", argv[0], finished.error()));
    ProcessOutput output;
    // A program killed by a signal reports 128 plus the signal number, as shells do: signal 9
    // becomes 137, so it can't pass for a success.
    output.exitStatus = finished->signal != 0 ? 128 + finished->signal : finished->exitCode;
    output.standardOutput = std::move(finished->standardOutput);
    return output;
  }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
  static SystemProcessRunner runner;
  return runner;
}

// A scanner with one quote state. Closing a quote doesn't end the word, so a'b c'd gives the
// single word "ab cd".
Result<std::vector<std::string>> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::optional<std::string> word;  // set once a word has started, even if empty ('')
  enum class Quote { none, single, dbl } quote = Quote::none;
  for (std::size_t i = 0; i < commandLine.size(); ++i) {
    const char c = commandLine[i];
    switch (quote) {
      case Quote::single:
        if (c == '\'') {
          quote = Quote::none;
        } else {
          word->push_back(c);
        }
        // Continues the for loop, so quoted blanks never reach the word-splitting code below.
        continue;
      case Quote::dbl:
        if (c == '"') {
          quote = Quote::none;
        } else if (c == '\\' && i + 1 < commandLine.size() &&
                   std::strchr("\"\\$`\n", commandLine[i + 1]) != nullptr) {
          // A backslash before a newline joins the lines: both characters vanish.
          if (commandLine[++i] != '\n') word->push_back(commandLine[i]);
        } else {
          word->push_back(c);
        }
        continue;
      case Quote::none: break;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (word) words.push_back(std::move(*word));
      word.reset();
      continue;
    }
    // Started before the quote is looked at, so '' still yields an empty argument.
    if (!word) word.emplace();
    if (c == '\'') {
      quote = Quote::single;
    } else if (c == '"') {
      quote = Quote::dbl;
    } else if (c == '\\') {
      if (i + 1 >= commandLine.size()) return fail("the command line ends with a lone backslash");
      if (commandLine[++i] != '\n') word->push_back(commandLine[i]);
    } else {
      word->push_back(c);
    }
  }
  if (quote != Quote::none) return fail("the command line has an unterminated quote");
  if (word) words.push_back(std::move(*word));
  if (words.empty()) return fail("the command line is empty");
  return words;
}

}  // namespace orvane::aws
