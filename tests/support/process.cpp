/*
 * Runs a program to completion and captures its output, and derives changed copies of the test's
 * environment. runProcess connects three pipes, spawns the child, then moves data in a single poll
 * loop until both outputs have ended, and only then reaps the child. A descriptor set to -1 marks
 * a finished pipe end, and the loop uses that to decide what to watch and when to stop.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/format.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace orvane::testing {
namespace {

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int& fd : fds) closeEnd(fd);
  }
  // Setting the descriptor to -1 makes a second call harmless, so ends closed early by runProcess
  // are not closed again by the destructor, when the number might already belong to another file.
  static void closeEnd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Builds the null-terminated array that the spawn calls expect. The pointers refer to the strings
// in `texts`, which must stay alive and unchanged while the array is used.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Reads errno, so it has to be called before anything else can overwrite it.
Error systemError(std::string_view what) {
  return Error(format("%s: %s", what, std::strerror(errno)));
}

}  // namespace

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An entry without '=' makes find return npos, and the whole text then counts as the name.
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) out.push_back(text);
  }
  // Overrides are added after the inherited entries with the same names were dropped, so a
  // replaced variable appears once, unless `overrides` itself repeats a key.
  for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
  return out;
}

Result<ProcessResult> runProcess(const std::string& program, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  // Writing to a child that stopped reading must be an error, not the end of the test.
  static std::once_flag ignorePipeSignal;
  std::call_once(ignorePipeSignal, [] { ::signal(SIGPIPE, SIG_IGN); });

  Pipe input;
  Pipe output;
  Pipe errors;
  if (::pipe2(input.fds, O_CLOEXEC) != 0 || ::pipe2(output.fds, O_CLOEXEC) != 0 ||
      ::pipe2(errors.fds, O_CLOEXEC) != 0) {
    return fail(systemError("pipe"));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the new descriptor, so the child keeps 0, 1 and 2 while the
  // original pipe ends close themselves at exec.
  posix_spawn_file_actions_adddup2(&actions, input.fds[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.fds[1], STDERR_FILENO);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  // An ignored signal stays ignored across exec, so the SIGPIPE setting above would reach the
  // child unless the spawn attributes reset it.
  const process::ChildSignalDefaults attributes;

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = options.environment ? *options.environment : environmentWith({});
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);

  pid_t pid = 0;
  const bool searchPath = program.find('/') == std::string::npos;
  const int spawned = searchPath ? ::posix_spawnp(&pid, program.c_str(), &actions, attributes.get(),
                                                  argvPointers.data(), environmentPointers.data())
                                 : ::posix_spawn(&pid, program.c_str(), &actions, attributes.get(),
                                                 argvPointers.data(), environmentPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number instead of setting errno, which is why systemError
  // is not used here.
  if (spawned != 0) return fail(format("start %s: %s", program, std::strerror(spawned)));

  // While the parent held the write ends of the outputs, its reads would never report end of file
  // and the loop below would not finish.
  Pipe::closeEnd(input.fds[0]);
  Pipe::closeEnd(output.fds[1]);
  Pipe::closeEnd(errors.fds[1]);

  const std::string toWrite = options.input.value_or("");
  std::size_t written = 0;
  // With nothing to write, closing at once gives the child an immediate end of input.
  if (toWrite.empty()) Pipe::closeEnd(input.fds[1]);

  ProcessResult result;
  char buffer[65536];
  // Reading both outputs in one loop keeps a child from stalling on a full standard error pipe
  // while the parent waits on its standard output.
  while (output.fds[0] >= 0 || errors.fds[0] >= 0) {
    pollfd watched[3];
    nfds_t count = 0;
    for (const int fd : {output.fds[0], errors.fds[0]}) {
      if (fd >= 0) watched[count++] = {fd, POLLIN, 0};
    }
    if (input.fds[1] >= 0) watched[count++] = {input.fds[1], POLLOUT, 0};
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(systemError("poll"));
    }
    for (nfds_t i = 0; i < count; ++i) {
      const pollfd& ready = watched[i];
      // Any event counts, not just POLLIN or POLLOUT: a hang-up or error is noticed through the
      // read or write that follows.
      if (ready.revents == 0) continue;
      if (ready.fd == input.fds[1]) {
        const ssize_t n = ::write(ready.fd, toWrite.data() + written, toWrite.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // Closing after the last byte signals end of input. A failed write also ends the input,
        // but not the run: the child's output and exit status are still collected.
        if (n < 0 || written == toWrite.size()) Pipe::closeEnd(input.fds[1]);
        continue;
      }
      const ssize_t n = ::read(ready.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = ready.fd == output.fds[0] ? result.out : result.err;
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
      } else {
        // End of file or a read error retires this output; once both are -1 the outer loop ends.
        Pipe::closeEnd(ready.fd == output.fds[0] ? output.fds[0] : errors.fds[0]);
      }
    }
  }
  // A child can close both outputs before taking all its input. Closing this end lets it see end
  // of input before the wait below.
  Pipe::closeEnd(input.fds[1]);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(systemError("waitpid"));
  }
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signalled = true;
    // Follows the shell convention: a child ended by SIGKILL (9) is reported as 137, with
    // `signalled` telling it apart from a plain exit with 137.
    result.exitStatus = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace orvane::testing
