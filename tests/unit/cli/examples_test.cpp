// The login configurations in examples/ stay valid: each is read by the login
// command itself, as `login --login-config FILE` reads it, and reaches the
// flow of its method (recording fakes, so nothing leaves the machine).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/login.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"

namespace orvane::cli {
namespace {

namespace fs = std::filesystem;

// The macro must expand to something a path can be built from, or this does not compile. The same
// directory serves twice: to open the file of a case and, at the end, to look for examples that no
// case covers.
const fs::path kExamples = ORVANE_EXAMPLES_DIR;

// Records what each flow was asked to do.
struct Recorder {
  // One line per flow call, in call order. The test compares the whole list, so a missing, extra
  // or reordered call fails the case.
  std::vector<std::string> calls;

  // The identity-service client of a centralized login.
  class Client : public QenClient {
   public:
    // The client keeps a reference into the Recorder, so the Recorder must outlive any client made
    // from its flows.
    explicit Client(std::vector<std::string>& calls) : calls_(calls) {}
    Result<kubeconfig::Config> GenerateKubeConfig(identity::KubeConfigParams& params,
                                                  identity::StoredLogin) override {
      // The entry shows that the cluster and user from the flags arrived here; only currentContext
      // is set in the result, as "dev-alice" for dev and alice, and that name must turn up in the
      // printed message.
      calls_.push_back("identity-service:" + params.ClusterName + " as " + params.User);
      kubeconfig::Config written;
      written.currentContext = params.ClusterName + "-" + params.User;
      return written;
    }
    Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL) override {
      calls_.push_back("identity-service remote bootstrap:" + remoteBootstrapURL);
      return ok();
    }
    // Leaves no entry in calls, so whether it was called does not show in a case.
    void setProgramNames(std::string, std::string) override {}

   private:
    std::vector<std::string>& calls_;
  };

  // The lambdas capture this, so the Recorder must not be moved or destroyed while a command still
  // holds the flows.
  LoginFlows flows() {
    LoginFlows flows;
    flows.oidc = [this](const auth::oidc::OIDCConfig& config) -> Result<void> {
      calls.push_back("oidc:" + config.ClientID + "@" + config.IssuerURL + " -> " +
                      config.KubectlRedirectURI);
      return ok();
    };
    flows.ldap = [this](const auth::ldap::LDAPLoginConfig& config) -> Result<void> {
      calls.push_back("ldap:" + config.LDAPHost + " for " + config.LDAPUserName);
      return ok();
    };
    flows.aws = [this](const credentials::AWSConfig& config) -> Result<void> {
      calls.push_back("aws:" + config.Region);
      return ok();
    };
    // The issuer returned here must come back as the IssuerURL of the following oidc call. That
    // ties the two expected entries of the Azure AD case together: the issuer is looked up first,
    // then the OIDC flow runs with it. The second argument is not recorded.
    flows.azureADIssuer = [this](const std::string& tenant, const std::string&) -> Result<std::string> {
      calls.push_back("azure-issuer:" + tenant);
      return "https://login.example.com/" + tenant + "/v2.0";
    };
    // A loopback origin, so a request made to it would stay on this machine.
    flows.azureADAuthorityOrigin = "http://127.0.0.1:1";
    flows.newQenClient =
        [this](const identity::CentralizedLoginConfig& config) -> Result<std::unique_ptr<QenClient>> {
      // Recorded when the client is made, so this entry comes before the one GenerateKubeConfig
      // adds.
      calls.push_back("identity-service at " + config.Spec.QenLoginURI);
      return std::make_unique<Client>(calls);
    };
    return flows;
  }
};

TEST(Examples, EveryLoginConfigurationReachesTheFlowOfItsMethod) {
  struct Case {
    std::string file;
    std::vector<std::string> extraArgs;
    std::vector<std::string> wantCalls;
    std::string wantOutput;
  };
  // An empty wantCalls means that no flow may run: centralized.yaml without --cluster only prints
  // its clusters. The LDAP case passes its user name encoded and expects the flow to receive plain
  // "alice".
  const std::vector<Case> cases = {
      {"oidc.yaml",
       {"--cluster", "prod"},
       {"oidc:kubectl-prod@https://sso.example.com/realms/prod -> http://localhost:8000/callback"},
       ""},
      {"azure-ad.yaml",
       {"--cluster", "staging"},
       {"azure-issuer:00000000-0000-0000-0000-000000000000",
        "oidc:11111111-1111-1111-1111-111111111111@https://login.example.com/"
        "00000000-0000-0000-0000-000000000000/v2.0 -> http://localhost:8000/callback"},
       ""},
      {"ldap.yaml",
       {"--cluster", "lab", "--ldap-username", "YWxpY2U=", "--ldap-password", "cGFzc3dvcmQ="},
       {"ldap:ldap.example.com:636 for alice"},
       ""},
      {"aws.yaml", {"--cluster", "eks-prod"}, {"aws:eu-west-1"}, ""},
      {"centralized.yaml",
       {},
       {},
       "Please use the --cluster flag to specify a cluster from the list below:\n\n"
       "1. Cluster: dev Server: https://api.dev.example.com:443\n"
       "2. Cluster: prod Server: https://api.prod.example.com:443\n"},
      {"centralized.yaml",
       {"--cluster", "dev", "--user", "alice"},
       {"identity-service at https://login.example.com:8443/login", "identity-service:dev as alice"},
       "\nYou are logged in!\nContext is stored under the name 'dev-alice'\n"},
  };

  testing::TempDir home("orvane-examples");
  // HOME points into a temporary directory and the plugin variable has no value, so the settings
  // of the person running the tests do not decide the result. The environment object is declared
  // after the directory and is therefore destroyed before it.
  testing::ScopedEnvironment environment(
      {{"HOME", home.path().string()}, {"KELDOR_AUTH_PLUGIN", std::nullopt}});
  std::vector<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    covered.push_back(c.file);
    // A new Recorder for each case keeps calls from leaking between cases. It is declared before
    // the command, so it is destroyed after the command that holds its lambdas.
    Recorder recorder;
    std::ostringstream out;
    Command root("", "test");
    root.setOut(out);
    // Errors go to the same stream as normal output, so an unexpected error text also breaks the
    // comparison with wantOutput.
    root.setErr(out);
    root.addCommand(NewLoginCommand(out, orvane::testing::testEnvironment(), recorder.flows()));
    std::vector<std::string> args = {"login", "--login-config", (kExamples / c.file).string(), "--kubeconfig",
                                     home.file("kubeconfig")};
    // The extra arguments follow the shared ones, so they are parsed as flags of login.
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = root.executeCommand(args);
    EXPECT_TRUE(result) << result.error().message();
    EXPECT_EQ(recorder.calls, c.wantCalls);
    EXPECT_EQ(out.str(), c.wantOutput);
  }

  // A new example must be added above.
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    // Only .yaml files directly in the directory count; the iterator does not descend into
    // subdirectories.
    if (entry.path().extension() != ".yaml") continue;
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::ranges::find(covered, name), covered.end()) << name << " is not read by this test";
  }
}

}  // namespace
}  // namespace orvane::cli
