// The kubectl programs the kubectl-facing tests run, as listed by
// tests/support/kubectl-binaries: the upstream kubectl the project installs,
// and the machine's own one where there is one. A test runs once for each:
//
//   class MyTest : public ::testing::TestWithParam<KubectlBinary> {...};
//   INSTANTIATE_TEST_SUITE_P(Kubectl, MyTest, ::testing::ValuesIn(kubectlBinaries()), kubectlTestName);
//
// and names the one that failed ("MyTest.Case/upstream", "MyTest.Case/machine").
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvane::testing {

struct KubectlBinary {
  std::string name;     // "upstream" or "machine"
  std::string path;     // absolute
  std::string problem;  // why it cannot be run (not installed, not listed); empty when it can

  // The directory holding it, to put first on a PATH.
  std::string directory() const;
};

// Every kubectl to run, upstream first. A kubectl that cannot be run is listed
// with its problem, for the test to fail on rather than skip it.
const std::vector<KubectlBinary>& kubectlBinaries();

// The test name suffix of a kubectl: its name.
std::string kubectlTestName(const ::testing::TestParamInfo<KubectlBinary>& info);

// How gtest prints a kubectl in a failure: its name and path.
void PrintTo(const KubectlBinary& kubectl, std::ostream* out);

}  // namespace orvane::testing
