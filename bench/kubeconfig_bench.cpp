// One user-entry rewrite of a large kubeconfig (5,000 clusters, users and
// contexts): ours, in process and as a process, side by side with
// `kubectl config set-credentials` on a copy of the same file.
//
//   orvane_benchmarks                  run the comparison
//   orvane_benchmarks write-user NAME  (internal) rewrite one user entry and exit
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "credentials/kubeconfig_out.hpp"

// Times the same kind of edit three ways and prints the medians with two ratios. main writes one
// generated text to three separate files, so that no contender touches another's copy, then times
// a direct library call, this same executable started again in its write-user mode, and kubectl.
// Both kinds of child process go through run, which passes them their file in KUBECONFIG. A
// failing step ends the program with status 1 before any result is printed.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEntries = 5000;
constexpr int kRounds = 7;

// Entry i of each section belongs together: context-7 names cluster-7 and user-7. The 80 filler
// characters are a multiple of four, so they decode as base64, though not to a certificate.
std::string largeKubeconfig() {
  std::string text = "apiVersion: v1\nkind: Config\npreferences: {}\ncurrent-context: context-0\nclusters:\n";
  for (int i = 0; i < kEntries; ++i) {
    text += "- name: cluster-" + std::to_string(i) + "\n  cluster:\n    server: https://api-" +
            std::to_string(i) + ".example.com:6443\n    certificate-authority-data: " + std::string(80, 'Q') +
            "\n";
  }
  text += "contexts:\n";
  for (int i = 0; i < kEntries; ++i) {
    text += "- name: context-" + std::to_string(i) + "\n  context:\n    cluster: cluster-" +
            std::to_string(i) + "\n    user: user-" + std::to_string(i) + "\n    namespace: ns-" +
            std::to_string(i) + "\n";
  }
  text += "users:\n";
  for (int i = 0; i < kEntries; ++i) {
    text += "- name: user-" + std::to_string(i) + "\n  user:\n    token: token-" + std::to_string(i) + "\n";
  }
  return text;
}

// Runs `argv` with KUBECONFIG set to `kubeconfig`; returns its exit status.
int run(const std::vector<std::string>& argv, const std::string& kubeconfig) {
  std::vector<std::string> environment;
  // An inherited KUBECONFIG is dropped first; with two entries of that name the child could pick
  // up the caller's real file.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).starts_with("KUBECONFIG=")) continue;
    environment.emplace_back(*entry);
  }
  environment.push_back("KUBECONFIG=" + kubeconfig);
  std::vector<char*> args, env;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // These pointers lead into the strings of `environment`, so they are taken only once it is
  // complete: a later push_back could move the strings.
  for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // Only the comparison goes to standard output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The search through PATH finds the bare name kubectl, while a path with a slash is used as it
  // is. Failure comes back as the return value.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, as a failed spawn does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The median wall time of `kRounds` runs of `step`, in milliseconds.
double medianMs(const std::function<bool(int)>& step) {
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    if (!step(round)) {
      std::fprintf(stderr, "benchmark step failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // Seven sorted times give index 3, the fourth smallest, so one slow round cannot shift the
  // result much.
  return times[times.size() / 2];
}

orvane::credentials::LDAPUserCreds userEntry(const std::string& path, const std::string& name) {
  orvane::credentials::LDAPUserCreds creds;
  creds.KubeConfigPath = path;
  creds.User = name;
  creds.BearerToken = "bench-token";
  creds.UserEntryOnly = true;
  return creds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "write-user") {
    const char* path = std::getenv("KUBECONFIG");
    // A std::string cannot be built from a null pointer, so an unset KUBECONFIG becomes an empty
    // path.
    auto written = orvane::credentials::ModifyLDAPKubeConfig(userEntry(path != nullptr ? path : "", argv[2]));
    if (!written) std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return written ? 0 : 1;
  }

  // mkdtemp replaces the six X characters in place, so the string must be writable.
  std::string pattern = std::filesystem::temp_directory_path() / "orvane-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern.data());
  const std::string ours = dir + "/ours", theirs = dir + "/kubectl", oursProcess = dir + "/ours-process";
  const std::string text = largeKubeconfig();
  for (const auto& path : {ours, theirs, oursProcess}) std::ofstream(path) << text;
  const std::string self = std::filesystem::canonical("/proc/self/exe");

  // Each round sets a different user, so every round really rewrites the file.
  const double inProcess = medianMs([&](int round) {
    // Rounds 0 to 6 pick user-1, user-4 and so on to user-19, all present in the generated file.
    return orvane::credentials::ModifyLDAPKubeConfig(userEntry(ours, "user-" + std::to_string(round * 3 + 1)))
        .has_value();
  });
  const double asProcess = medianMs([&](int round) {
    return run({self, "write-user", "user-" + std::to_string(round * 3 + 2)}, oursProcess) == 0;
  });
  const double kubectl = medianMs([&](int round) {
    // The same users and token as in the process run above, so both children make the same change.
    return run({"kubectl", "config", "set-credentials", "user-" + std::to_string(round * 3 + 2),
                "--token=bench-token"},
               theirs) == 0;
  });

  std::printf("kubeconfig user-entry rewrite, %d clusters, users and contexts (median of %d)\n", kEntries,
              kRounds);
  std::printf("  ours, in process:                 %8.1f ms\n", inProcess);
  std::printf("  ours, as a process:               %8.1f ms\n", asProcess);
  std::printf("  kubectl config set-credentials:   %8.1f ms\n", kubectl);
  // Above 1 means kubectl took longer: 200 ms against 50 ms prints 4.00.
  std::printf("  ratio kubectl / ours (process):   %8.2f\n", kubectl / asProcess);
  std::printf("  ratio kubectl / ours (in process):%8.2f\n", kubectl / inProcess);
  std::filesystem::remove_all(dir);
  return 0;
}
