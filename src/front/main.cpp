// kubectl-orvane as users and kubectl run it: a small program that answers
// the token command itself while the tokens kubectl passes are good, and hands
// every other call, unchanged, to the full program installed beside it
// (platform/program_layout.hpp). kubectl starts the token command before
// its requests, so this path carries nothing it does not use.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/fast_token.hpp"
#include "platform/program_layout.hpp"

int main(int argc, char** argv) {
  // As the full program: a reader that has gone is a failed write, not death.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const auto document = orvane::front::fastTokenAnswer(args, std::chrono::system_clock::now(),
                                                           orvane::credentials::processVariable)) {
    if (std::fwrite(document->data(), 1, document->size(), stdout) == document->size() &&
        std::fflush(stdout) == 0) {
      return 0;
    }
    std::fputs("Error: unable to write token to output: short write\n", stdout);
    return 1;
  }

  const auto self = orvane::layout::runningExecutablePath();
  const auto full = self ? orvane::layout::fullProgramOf(*self) : std::nullopt;
  if (!full) {
    std::printf("Error: the program kubectl-orvane is incomplete: %s/kubectl-orvane not found beside %s\n",
                orvane::layout::kFullProgramDirectory, self ? self->c_str() : "it");
    return 1;
  }
  ::execv(full->c_str(), argv);
  std::printf("Error: unable to run %s: %s\n", full->c_str(), std::strerror(errno));
  return 1;
}
