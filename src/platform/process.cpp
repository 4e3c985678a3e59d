/*
 * Starts programs with posix_spawn and either collects their output and end or leaves them running
 * in the background. Both entry points go through spawn, which resolves the program, wires its
 * standard streams and returns this process's ends of the pipes. run then moves data through those
 * pipes with poll until each is closed, and only afterwards collects the exit status. start first
 * removes everything that would need a pipe, then leaves the wait to a detached thread.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/files.hpp"
#include "platform/format.hpp"

extern char** environ;

namespace orvane::process {
namespace {

// The system's text for an error number, starting in lower case as Go writes it.
std::string errnoText(int number) {
  std::string text = std::strerror(number);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Directories carry execute bits too, hence the regular-file test. The mode bits only say that
// somebody may execute the file; access asks whether this process may.
bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0 &&
         ::access(path.c_str(), X_OK) == 0;
}

// Closes the descriptors it holds when it goes out of scope.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  Result<void> open() {
    // With O_CLOEXEC the child loses the original descriptors at exec and keeps just the copies
    // made by dup2, which do not inherit the flag. Otherwise it would hold the write end of its
    // own standard input and never see end of file there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(format("pipe: %s", errnoText(errno)));
    return ok();
  }
  // Passes ownership of one end to the caller; the -1 left behind keeps the destructor from
  // closing it.
  int take(int end) {
    const int fd = fds[end];
    fds[end] = -1;
    return fd;
  }
};

// The pointers refer into `strings`, which must stay alive and unchanged while they are used. The
// final null ends the array, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int input = -1;   // write end of the child's standard input, or -1
  int output = -1;  // read end of the child's standard output, or -1
  int error = -1;   // read end of the child's standard error, or -1
};

// Early returns need no cleanup of the pipes, since their destructors close whatever was opened.
Result<Spawned> spawn(const Options& options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail("exec: no command");
  TRY_ASSIGN(const std::string path, lookPath(options.argv[0]));

  Pipe in, out, err;
  if (options.input) TRY(in.open());
  if (options.standardOutput == Stream::capture) TRY(out.open());
  if (options.standardError == Stream::capture) TRY(err.open());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto wire = [&](Stream mode, Pipe& pipe, int target) {
    switch (mode) {
      case Stream::capture: posix_spawn_file_actions_adddup2(&actions, pipe.fds[1], target); break;
      case Stream::inherit: break;
      case Stream::discard:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Stream::toStderr: posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, target); break;
    }
  };
  // Without input, any mode other than inherit gives the child /dev/null.
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
  } else if (options.standardInput != Stream::inherit) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  // File actions run in the order they were added. Standard output is wired before standard error,
  // so toStderr still reaches this process's standard error even when the child's own is captured
  // or discarded.
  wire(options.standardOutput, out, STDOUT_FILENO);
  wire(options.standardError, err, STDERR_FILENO);

  // posix_spawn wants pointers to mutable characters, so it gets copies that live until the call
  // returns.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> environment;
  if (options.environment) environment = *options.environment;
  auto argvPointers = pointers(argv);
  auto environmentPointers = pointers(environment);

  pid_t pid = -1;
  const ChildSignalDefaults attributes;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, attributes.get(), argvPointers.data(),
                               options.environment ? environmentPointers.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself rather than reporting it through errno.
  if (rc != 0) return fail(format("fork/exec %s: %s", path, errnoText(rc)));

  Spawned spawned;
  spawned.pid = pid;
  // Only this process's ends are taken; the child's ends close with the Pipe objects on return. If
  // a write end stayed open here, reading would never reach end of file.
  if (options.input) spawned.input = in.take(1);
  if (options.standardOutput == Stream::capture) spawned.output = out.take(0);
  if (options.standardError == Stream::capture) spawned.error = err.take(0);
  return spawned;
}

Output waitFor(pid_t pid) {
  Output result;
  int status = 0;
  // A signal handled by this process can interrupt the wait, which then has to be repeated. An
  // exit with status 2 gives exitCode 2 and signal 0; a SIGKILL gives -1 and 9.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exitCode = -1;
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

std::string Output::describe() const {
  if (signal != 0) return format("signal: %s", strsignal(signal));
  return format("exit status %d", exitCode);
}

Result<std::string> lookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return fail(format("exec: %q: %s", name, errnoText(errno)));
    if (!isExecutableFile(name)) return fail(format("exec: %q: %s", name, errnoText(EACCES)));
    return name;
  }
  const std::string path = files::getEnv("PATH").value_or("");
  std::size_t start = 0;
  // The comparison includes the end of the string so that a trailing empty entry counts, and an
  // empty entry means the current directory. For "/bin:" the second round has start 5, equal to
  // the size, and tries "./NAME".
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    candidate += '/';
    candidate += name;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return fail(format("exec: %q: executable file not found in $PATH", name));
}

ChildSignalDefaults::ChildSignalDefaults() {
  posix_spawnattr_init(&attributes_);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes_, &defaults);
  // The signal set above has no effect unless this flag is set.
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
}

ChildSignalDefaults::~ChildSignalDefaults() {
  posix_spawnattr_destroy(&attributes_);
}

Result<Output> run(const Options& options) {
  TRY_ASSIGN(Spawned child, spawn(options));

  // Feed the input and drain both outputs together, so a chatty program can
  // never block on a full pipe while we wait on another.
  std::string input = options.input.value_or("");
  std::size_t written = 0;
  // poll reports a pipe writable as soon as it has some room. A blocking write of a larger input
  // would then stall until the child read it all, and nobody would drain its output meanwhile.
  if (child.input >= 0) ::fcntl(child.input, F_SETFL, O_NONBLOCK);
  std::string captured[2];
  int readers[2] = {child.output, child.error};
  // Writing to a program that has closed its input must fail with EPIPE, handled below, instead of
  // ending this process.
  sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
  while (readers[0] >= 0 || readers[1] >= 0 || child.input >= 0) {
    pollfd fds[3];
    int count = 0;
    for (int fd : readers) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (child.input >= 0) {
      // Closing is what tells the child its input has ended; an empty input gets here before the
      // first poll. The loop condition must then be tested again, as this may have been the last
      // open descriptor.
      if (written == input.size()) {
        ::close(child.input);
        child.input = -1;
        continue;
      }
      fds[count++] = {child.input, POLLOUT, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      // Hang-up and error conditions also show up here, so a closed pipe leads to the read or
      // write that notices it.
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if (fd == child.input) {
        const ssize_t n = ::write(fd, input.data() + written, input.size() - written);
        if (n > 0) {
          // A write may take only part of the input; the next round continues from this offset.
          written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          ::close(child.input);  // the program stopped reading
          child.input = -1;
        }
        continue;
      }
      const int which = fd == readers[0] ? 0 : 1;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        captured[which].append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        readers[which] = -1;
      }
    }
  }
  ::signal(SIGPIPE, previous);

  // Reaping comes after the pipes are finished, because a child blocked on a full pipe would never
  // exit. End of file needs every holder of a write end to close it, including processes the child
  // started.
  Output result = waitFor(child.pid);
  result.standardOutput = std::move(captured[0]);
  result.standardError = std::move(captured[1]);
  return result;
}

Result<void> start(const Options& options) {
  Options detached = options;
  // Nobody would read a captured stream after this function returns, so the child could block on a
  // full pipe.
  if (detached.standardOutput == Stream::capture) detached.standardOutput = Stream::discard;
  if (detached.standardError == Stream::capture) detached.standardError = Stream::discard;
  detached.input.reset();
  TRY_ASSIGN(const Spawned child, spawn(detached));
  // The thread copies only the pid, so it does not depend on anything in this call.
  std::thread([pid = child.pid] { (void)waitFor(pid); }).detach();
  return ok();
}

}  // namespace orvane::process
