#include "platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/format.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace orvane {

namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class DesktopBrowser final : public Browser {
 public:
  Result<void> open(const std::string& url) override { return runOpener("xdg-open", url); }
};

}  // namespace

Result<void> runOpener(const std::string& program, const std::string& url) {
  SpawnActions actions;
  if (!actions.ok() ||
      posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), STDERR_FILENO, STDOUT_FILENO) != 0) {
    return fail(format("unable to prepare %s", program));
  }
  std::string programArg = program;
  std::string urlArg = url;
  std::vector<char*> argv{programArg.data(), urlArg.data(), nullptr};
  pid_t pid = 0;
  const process::ChildSignalDefaults attributes;
  const int spawned =
      posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (spawned != 0) return fail(format("unable to start %s: %s", program, std::strerror(spawned)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(format("unable to wait for %s: %s", program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
  if (WIFEXITED(status)) return fail(format("%s exited with status %d", program, WEXITSTATUS(status)));
  return fail(format("%s ended abnormally", program));
}

Browser& desktopBrowser() {
  static DesktopBrowser browser;
  return browser;
}

}  // namespace orvane
