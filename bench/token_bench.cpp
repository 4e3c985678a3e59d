// Start-up benchmarks of the token command, the path kubectl runs before
// every request that needs a credential:
//   oidc   token --type=oidc with a valid ID token (answered from the flags)
//   combo  the same with an access token (the combo token, no discovery)
//   aws    token --type=aws with credentials from the environment
//   version  a command the front program hands to the full program
//   aws profile  token --type=aws for a named profile of a credentials file,
//            which the front program hands to the full program
// side by side with a floor (a trivial program printing a fixed
// ExecCredential). Each command is run many times; the median and mean wall
// times and the ratios to the floor are printed.
//
// Usage: token_bench PROGRAM FLOOR [RUNS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "support/oidc_token_command.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double medianMs = 0;
  double meanMs = 0;
  bool ok = false;
};

// Runs argv once with `environment`, standard output read and dropped; true
// when it exits 0 having printed something.
bool runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  int out[2];
  if (::pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::size_t total = 0;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) total += static_cast<std::size_t>(n);
  ::close(out[0]);
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && total > 0;
}

Sample measure(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int runs) {
  Sample sample;
  if (!runOnce(argv, environment)) return sample;  // also warms the page cache
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!runOnce(argv, environment)) return sample;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  sample.medianMs = times[times.size() / 2];
  sample.meanMs = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  sample.ok = true;
  return sample;
}

void report(const char* name, const Sample& sample, const Sample& reference, const char* referenceName) {
  if (!sample.ok) {
    std::printf("%-34s failed or not available\n", name);
    return;
  }
  std::printf("%-34s median %8.2f ms  mean %8.2f ms", name, sample.medianMs, sample.meanMs);
  if (reference.ok && &sample != &reference) {
    std::printf("  %6.2fx %s", sample.medianMs / reference.medianMs, referenceName);
  }
  std::printf("\n");
}

std::vector<std::string> baseEnvironment() {
  std::vector<std::string> environment;
  for (const char* name : {"PATH", "HOME", "LANG"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PROGRAM FLOOR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string floor = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 200;

  const long long exp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      3600;
  const std::string idToken = orvane::testing::unsignedIdToken("bench", exp);
  std::vector<std::string> oidc = {program};
  const std::vector<std::string> tokenArgs = orvane::testing::oidcTokenArguments(idToken, "bench");
  oidc.insert(oidc.end(), tokenArgs.begin(), tokenArgs.end());
  std::vector<std::string> combo = oidc;
  combo.push_back("--access-token=access");
  combo.push_back("--access-token-expiry=" + std::to_string(exp));

  std::vector<std::string> awsEnvironment = baseEnvironment();
  awsEnvironment.push_back("AWS_ACCESS_KEY_ID=AKIDEXAMPLE");
  awsEnvironment.push_back("AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  awsEnvironment.push_back("AWS_CONFIG_FILE=/nonexistent/aws-config");
  awsEnvironment.push_back("AWS_SHARED_CREDENTIALS_FILE=/nonexistent/aws-credentials");
  awsEnvironment.push_back("AWS_EC2_METADATA_DISABLED=true");
  const std::vector<std::string> aws = {program, "token", "--type=aws", "--cluster=bench",
                                        "--aws-sts-region=eu-west-1"};

  // A named profile from a credentials file: the full program's to answer.
  char credentialsDirectory[] = "/tmp/orvane-bench-XXXXXX";
  if (::mkdtemp(credentialsDirectory) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string credentials = std::string(credentialsDirectory) + "/credentials";
  if (std::FILE* file = std::fopen(credentials.c_str(), "w")) {
    std::fputs("[bench]\naws_access_key_id = AKIDEXAMPLE\naws_secret_access_key = secret\n", file);
    std::fclose(file);
  }
  std::vector<std::string> profileEnvironment = baseEnvironment();
  profileEnvironment.push_back("AWS_PROFILE=bench");
  profileEnvironment.push_back("AWS_CONFIG_FILE=/nonexistent/aws-config");
  profileEnvironment.push_back("AWS_SHARED_CREDENTIALS_FILE=" + credentials);
  profileEnvironment.push_back("AWS_EC2_METADATA_DISABLED=true");

  std::printf("token command start-up, %d runs each\n", runs);
  const Sample floorSample = measure({floor}, baseEnvironment(), runs);
  const Sample oidcSample = measure(oidc, baseEnvironment(), runs);
  const Sample comboSample = measure(combo, baseEnvironment(), runs);
  const Sample awsSample = measure(aws, awsEnvironment, runs);
  const Sample versionSample = measure({program, "version"}, baseEnvironment(), runs);
  const Sample profileSample = measure(aws, profileEnvironment, runs);
  std::remove(credentials.c_str());
  ::rmdir(credentialsDirectory);

  report("floor (fixed ExecCredential)", floorSample, floorSample, "");
  report("token --type=oidc (valid ID token)", oidcSample, floorSample, "the floor");
  report("token --type=oidc (combo)", comboSample, floorSample, "the floor");
  report("token --type=aws", awsSample, floorSample, "the floor");
  report("version (the full program)", versionSample, floorSample, "the floor");
  report("token --type=aws, profile (full)", profileSample, floorSample, "the floor");
  return oidcSample.ok && comboSample.ok && awsSample.ok && floorSample.ok && versionSample.ok &&
                 profileSample.ok
             ? 0
             : 1;
}
