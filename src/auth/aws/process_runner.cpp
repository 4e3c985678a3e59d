#include "auth/aws/process_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/format.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace orvane::aws {

namespace {

class SystemProcessRunner : public ProcessRunner {
 public:
  Result<ProcessOutput> run(const std::vector<std::string>& argv) override {
    if (argv.empty()) return fail("no program to run");
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(format("pipe: %s", std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const process::ChildSignalDefaults attributes;
    const int spawnError = ::posix_spawnp(&pid, args[0], &actions, attributes.get(), args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
      ::close(pipeFds[0]);
      return fail(format("unable to start %s: %s", argv[0], std::strerror(spawnError)));
    }
    ProcessOutput output;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      output.standardOutput.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return fail(format("waiting for %s: %s", argv[0], std::strerror(errno)));
    }
    output.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return output;
  }
};

}  // namespace

ProcessRunner& systemProcessRunner() {
  static SystemProcessRunner runner;
  return runner;
}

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
        continue;
      case Quote::dbl:
        if (c == '"') {
          quote = Quote::none;
        } else if (c == '\\' && i + 1 < commandLine.size() &&
                   std::strchr("\"\\$`\n", commandLine[i + 1]) != nullptr) {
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
