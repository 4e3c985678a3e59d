/*
 * Prepares and launches the binary under test for end-to-end tests. One function gives its path,
 * one builds a complete "NAME=value" list, and runIn takes both kinds of value and hands them to
 * runProcess.
 */
#include "support/built_program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::testing {

std::string builtProgram() {
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  if (binaryDir == nullptr) {
    ADD_FAILURE() << "ORVANE_BINARY_DIR is not set: run the tests through ctest";
    return "";
  }
  return std::string(binaryDir) + "/kubectl-orvane";
}

std::vector<std::string> isolatedEnvironment(const std::filesystem::path& directory, const std::string& home,
                                             const std::string& kubeconfig, const std::string& path,
                                             const std::vector<std::string>& extra) {
  std::vector<std::string> environment = {
      "HOME=" + home,
      "KUBECONFIG=" + kubeconfig,
      "PATH=" + path,
      "AWS_EC2_METADATA_DISABLED=true",
      "AWS_CONFIG_FILE=" + (directory / "no-aws-config").string(),
      "AWS_SHARED_CREDENTIALS_FILE=" + (directory / "no-aws-credentials").string(),
  };
  for (const auto& variable : extra) {
    // The name keeps its '=', so an extra "HOME=/x" replaces "HOME=..." but leaves a longer name
    // such as "HOMEDIR=..." in place.
    const auto name = variable.substr(0, variable.find('=') + 1);
    // Erasing before appending leaves one entry for each name, so when `extra` repeats a name the
    // later value wins.
    std::erase_if(environment, [&](const std::string& given) { return given.starts_with(name); });
    environment.push_back(variable);
  }
  return environment;
}

ProcessResult runIn(const std::filesystem::path& directory, const std::vector<std::string>& environment,
                    const std::string& program, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.environment = environment;
  options.workingDirectory = directory.string();
  auto result = runProcess(program, args, options);
  // A non-fatal check, because gtest's fatal ones cannot be used in a function that returns a
  // value; the caller goes on with a default result.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
  return result.value_or(ProcessResult{});
}

}  // namespace orvane::testing
