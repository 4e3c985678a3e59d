// Running the built program the way the end-to-end tests do: in a temporary
// directory, with a HOME, KUBECONFIG and PATH of the test's choosing and
// nothing else of the test's own environment, so that no kubeconfig, AWS
// credential or proxy setting of the machine can reach it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace orvane::testing {

// ORVANE_BINARY_DIR/kubectl-orvane; a test failure and "" when
// ORVANE_BINARY_DIR is not set (the tests run through ctest).
std::string builtProgram();

// HOME, KUBECONFIG and PATH as given, and an AWS set-up that reaches no
// credential source (no instance metadata; config and credentials files in
// `directory` that do not exist). A variable of `extra` ("NAME=value")
// replaces the one of the same name or is added.
std::vector<std::string> isolatedEnvironment(const std::filesystem::path& directory, const std::string& home,
                                             const std::string& kubeconfig,
                                             const std::string& path = "/usr/bin:/bin",
                                             const std::vector<std::string>& extra = {});

// Runs `program` with `args` in `directory` with exactly `environment`. A
// program that cannot start fails the test and gives an empty result.
ProcessResult runIn(const std::filesystem::path& directory, const std::vector<std::string>& environment,
                    const std::string& program, const std::vector<std::string>& args);

}  // namespace orvane::testing
