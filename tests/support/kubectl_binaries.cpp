/*
 * Asks a listing script which kubectl programs to test and turns its output into gtest parameters.
 * Trouble is stored in an entry's `problem` rather than thrown, so there is always at least one
 * entry and a test to report it.
 */
#include "support/kubectl_binaries.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "support/process.hpp"

namespace orvane::testing {
namespace {

std::vector<KubectlBinary> listKubectlBinaries() {
  const char* sourceDir = std::getenv("ORVANE_SOURCE_DIR");
  if (sourceDir == nullptr) return {{"upstream", "", "ORVANE_SOURCE_DIR is not set"}};
  const std::string script = std::string(sourceDir) + "/tests/support/kubectl-binaries";
  auto listed = runProcess(script, {});
  if (!listed || listed->exitStatus != 0) {
    return {{"upstream", "", script + " failed: " + (listed ? listed->err : listed.error().message())}};
  }
  std::vector<KubectlBinary> out;
  std::istringstream lines(listed->out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto space = line.find(' ');
    // A line "upstream /opt/bin/kubectl" splits at index 8 into name and path. Only the first
    // space counts, so a path may contain spaces; a line without one is skipped.
    if (space == std::string::npos) continue;
    KubectlBinary kubectl{line.substr(0, space), line.substr(space + 1), ""};
    if (::access(kubectl.path.c_str(), X_OK) != 0) {
      kubectl.problem = kubectl.path + " cannot be run: scripts/install-deps installs it";
    }
    out.push_back(std::move(kubectl));
  }
  if (out.empty()) out.push_back({"upstream", "", script + " listed no kubectl"});
  return out;
}

}  // namespace

std::string KubectlBinary::directory() const {
  // "/usr/bin/kubectl" gives "/usr/bin".
  return path.substr(0, path.rfind('/'));
}

const std::vector<KubectlBinary>& kubectlBinaries() {
  // The script runs once for each process, on first use; later calls share the same list.
  static const std::vector<KubectlBinary> binaries = listKubectlBinaries();
  return binaries;
}

std::string kubectlTestName(const ::testing::TestParamInfo<KubectlBinary>& info) {
  return info.param.name;
}

void PrintTo(const KubectlBinary& kubectl, std::ostream* out) {
  *out << kubectl.name << " kubectl " << (kubectl.path.empty() ? "(none)" : kubectl.path);
}

}  // namespace orvane::testing
