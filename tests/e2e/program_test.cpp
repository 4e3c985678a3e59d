// Drives the built program: directly, through kubectl's plugin mechanism, and
// through the bash completion script it prints.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/kubectl_binaries.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::runProcess;

// An unset variable records a failure but does not stop the test: the function returns a value, so
// it cannot use a fatal ASSERT, and the caller goes on with an empty string.
std::string requiredEnv(const char* name) {
  const char* value = std::getenv(name);
  EXPECT_NE(value, nullptr) << name << " is not set";
  return value != nullptr ? value : "";
}

// A temporary directory holding a home directory and a bin directory that
// holds only a link to the program; removed at the end of the test.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the variable unset the path becomes "/kubectl-orvane", and the check on the next line
    // ends the test in SetUp before any body runs.
    program_ = requiredEnv("ORVANE_BINARY_DIR") + "/kubectl-orvane";
    ASSERT_TRUE(fs::exists(program_)) << program_;
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(program_, dir_ / "bin" / "kubectl-orvane");
  }

  // PATH names only the bin directory, so the tests start kubectl, bash and the program by full
  // path, while a lookup of kubectl-orvane by name finds the link made in SetUp.
  ProcessOptions options() const {
    ProcessOptions options;
    options.environment = testing::environmentWith({{"HOME", (dir_ / "home").string()},
                                                    {"PATH", (dir_ / "bin").string()},
                                                    {"KUBECONFIG", (dir_ / "home" / "kubeconfig").string()}});
    options.workingDirectory = (dir_ / "home").string();
    return options;
  }

  // The version number is fixed here and must change together with the program's, whereas the
  // notes are read from the source tree. The final newline comes on top of whatever newline the
  // notes end with.
  static std::string expectedVersionText() {
    std::ifstream in(requiredEnv("ORVANE_SOURCE_DIR") + "/assets/release/release_notes");
    std::stringstream notes;
    notes << in.rdbuf();
    EXPECT_FALSE(notes.str().empty());
    return "Current Version: v1.5.0\n\nRelease Notes\n\n" + notes.str() + "\n";
  }

  testing::TempDir temp_{"orvane-e2e"};
  // Initialised from temp_, so it has to stay declared after it.
  fs::path dir_ = temp_.path();
  std::string program_;
};

TEST_F(ProgramTest, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int wantStatus;
    std::string wantOut;  // exact, or the beginning when wantPrefixOnly
    bool wantPrefixOnly = false;
  };
  const std::vector<Case> cases = {
      {{"version"}, 0, expectedVersionText()},
      {{},
       0,
       "Configure kubectl with identity credentials for Kubernetes clusters\n\nUsage:\n  kubectl-orvane "
       "[flags]\n  "
       "kubectl-orvane [command]\n",
       true},
      {{"version", "x"}, 1, "Error: unknown command \"x\" for \"kubectl-orvane version\"\n"},
      {{"nope"},
       1,
       "Error: unknown command \"nope\" for \"kubectl-orvane\"\nRun 'kubectl-orvane --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = runProcess(program_, c.args, options());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitStatus, c.wantStatus);
    // If the output is shorter than the wanted prefix, substr returns all of it and the comparison
    // still fails.
    EXPECT_EQ(c.wantPrefixOnly ? result->out.substr(0, c.wantOut.size()) : result->out, c.wantOut);
    // Holds for the failing cases too: their error text is expected on standard output.
    EXPECT_EQ(result->err, "");
  }
}

// Runs once with each kubectl of kubectlBinaries().
class ProgramAsKubectlPluginTest : public ProgramTest,
                                   public ::testing::WithParamInterface<testing::KubectlBinary> {};

TEST_P(ProgramAsKubectlPluginTest, RunsAsAKubectlPlugin) {
  ASSERT_EQ(GetParam().problem, "");
  // kubectl resolves the unknown subcommand "orvane" to an executable named kubectl-orvane on
  // PATH, which is why the link carries that name.
  const auto result = runProcess(GetParam().path, {"orvane", "version"}, options());
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->exitStatus, 0) << result->err;
  EXPECT_EQ(result->out, expectedVersionText());
}

INSTANTIATE_TEST_SUITE_P(Kubectl, ProgramAsKubectlPluginTest, ::testing::ValuesIn(testing::kubectlBinaries()),
                         testing::kubectlTestName);

TEST_F(ProgramTest, BashCompletesWithTheScriptItPrints) {
  // Loads the script, then calls the function it registered for the program the
  // way bash's completion does, with the line in $1.
  const std::string script = R"BASH(
source <(kubectl-orvane completion bash) || exit 3
spec=$(complete -p kubectl-orvane) || exit 4
completer=${spec#*-F }
completer=${completer%% *}
COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
COMPREPLY=()
"$completer" kubectl-orvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
)BASH";
  struct Case {
    std::string line;
    std::string want;
  };
  // For "kubectl-orvane completion " the trailing space adds an empty third word, so COMP_CWORD is
  // 2 and the previous word is "completion"; without it the script would complete "completion"
  // itself.
  const std::vector<Case> cases = {
      {"kubectl-orvane ve", "version\n"},
      {"kubectl-orvane completion ", "bash\nfish\nzsh\n"},
      {"kubectl-orvane version --he", "--help\n"},
      {"kubectl-orvane help v", "version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The argument after the script becomes $0, which makes the line $1. The script uses only bash
    // builtins besides the program, as PATH offers nothing else.
    const auto result = runProcess("/bin/bash", {"-c", script, "bash", c.line}, options());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->exitStatus, 0) << result->err;
    // Candidates are compared in order, one per line. An empty COMPREPLY still prints a single
    // newline, so it matches no case.
    EXPECT_EQ(result->out, c.want);
  }
}

}  // namespace
}  // namespace orvane
