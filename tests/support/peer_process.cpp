/*
 * Runs a child with its standard input and output on pipes, and finds free loopback ports. The
 * constructor blocks until the child has printed one line, then keeps only the write end of its
 * standard input. Holding that end open keeps the child's input from ending; the destructor closes
 * it and reaps the process.
 */
#include "support/peer_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
  int input[2], output[2];
  // Close-on-exec: no later child of the test may hold the peer's input open.
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  // File actions run in the order they were added, so the duplicates on descriptors 0 and 1 exist
  // before the original pipe ends are closed.
  for (const int fd : {input[0], input[1], output[0], output[1]})
    posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = environment;
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the child's ends: with output[1] still open here, the read
  // below would never see end of file if the child died early.
  close(input[0]);
  close(output[1]);
  stdinFd_ = input[1];
  if (spawned != 0) {
    close(output[0]);
    close(stdinFd_);
    throw std::runtime_error("cannot start " + program);
  }
  // After the loop c holds the last byte read, so anything but a newline means the output ended
  // first: "abc" without a newline leaves 'c' and leads to the throw.
  char c = 0;
  while (read(output[0], &c, 1) == 1 && c != '\n') firstLine_ += c;
  close(output[0]);
  if (c != '\n') {
    close(stdinFd_);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(program + " ended before it was ready");
  }
}

PeerProcess::~PeerProcess() {
  // End of input is the only request to stop. No signal is sent, so waitpid blocks until the peer
  // exits by itself.
  close(stdinFd_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

int unusedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 from the zero initialisation, which lets the system pick one; getsockname
  // then reads the choice back in network byte order.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind a loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace orvane::testing
