/*
 * Starts a child with its standard input and output on pipes and lets the test hold a conversation
 * with it. Output gathers in printed_, which readUntil() extends and matches against. The usual
 * course is to read up to a prompt, write an answer, and finally wait(), which drains the output
 * before collecting the exit status.
 */
#include "support/dialogue_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::testing {

DialogueProcess::DialogueProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment) {
  int in[2];
  int out[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; only the copies dup2 makes on 0
  // and 1 survive. Were the child to inherit in[1], it would not see end of input after
  // closeInput().
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Copied because posix_spawn takes pointers to non-const characters; the copies must live until
  // the call returns.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPointers;
  for (auto& arg : argv) argvPointers.push_back(arg.data());
  argvPointers.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envPointers;
  for (auto& entry : env) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // With the parent's copies of the child's ends closed, a read reports end of output once the
  // last writer is gone.
  input_ = in[1];
  output_ = out[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    pid_ = -1;
  }
}

DialogueProcess::~DialogueProcess() {
  // Closing the input first lets a child that waits for a line see end of file and finish;
  // otherwise wait() could block.
  closeInput();
  (void)wait();
  if (output_ >= 0) ::close(output_);
}

const std::string& DialogueProcess::readUntil(const std::string& text) {
  char buffer[4096];
  // The match is on all output so far, so a prompt split over two reads is found, and one already
  // at the end returns without reading. Output that continues past `text` in the same read does
  // not match.
  while (!printed_.ends_with(text)) {
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count <= 0) break;
    printed_.append(buffer, static_cast<std::size_t>(count));
  }
  return printed_;
}

void DialogueProcess::write(const std::string& text) {
  ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void DialogueProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int DialogueProcess::wait() {
  // A second call returns the stored status, which is -1 if the child did not start.
  if (pid_ < 0) return status_;
  // Text that is not expected in the output makes readUntil() run to its end, so the child cannot
  // block on a full pipe while this side waits for it.
  readUntil(std::string(1, '\0') + "never");
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string remoteBootstrapURL(const std::string& printed) {
  const std::string marker = "--remote-bootstrap=\"";
  const auto begin = printed.find(marker);
  // A missing marker passes its npos on to `end`, so one test below covers both a missing marker
  // and a missing closing quote.
  const auto end = begin == std::string::npos ? begin : printed.find('"', begin + marker.size());
  return end == std::string::npos ? "" : printed.substr(begin + marker.size(), end - begin - marker.size());
}

std::string lastLine(std::string text) {
  // Only one line break is dropped: "a\nb\n" gives "b", while "a\n\n" gives "".
  if (text.ends_with("\n")) text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace orvane::testing
