// The login through the identity service: the well-known endpoint of a
// `--server` (a local HTTPS or HTTP server), centralized login configuration
// files, and what the command hands a fake identity-service client.
#include "cli/login_centralized.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/login.hpp"
#include "platform/base64.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::cli {
namespace {

// The exact text matters here, final line break included: the fetch test expects the base64 form
// of the whole file.
const std::string kCaPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

TEST(ValidateReturnWellknownEndpoint, GivesTheEndpointOrRefusesTheServer) {
  struct Case {
    std::string server;
    std::string wellKnown;  // "" when refused
    std::string cause;      // of a refusal
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "https://127.0.0.1:8443/.well-known/configuration", ""},
      {"https://127.0.0.1:9443", "https://127.0.0.1:9443/.well-known/configuration", ""},
      {"cluster.example", "https://cluster.example:8443/.well-known/configuration", ""},
      {"127.0.0.1/", "", "<nil>"},
      {"https://127.0.0.1:9443/login", "", "<nil>"},
      {"127.0.0.1?a=b", "", "<nil>"},
      {"http://127.0.0.1", "", "<nil>"},
      {"[::1]:8443", "", "<nil>"},
      {"127.0.0.1:port", "", R"(parse "https://127.0.0.1:port": invalid port ":port" after host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto endpoint = validateReturnWellknownEndpoint(c.server);
    if (c.wellKnown.empty()) {
      ASSERT_FALSE(endpoint) << *endpoint;
      // The message quotes the server as the user typed it, before a scheme or port is added.
      EXPECT_EQ(endpoint.error().message(),
                "invalid URL: \"" + c.server +
                    "\". Use HTTPS scheme without path (including '/') or query. error: " + c.cause);
    } else {
      ASSERT_TRUE(endpoint) << endpoint.error().message();
      EXPECT_EQ(*endpoint, c.wellKnown);
    }
  }
}

TEST(ParseToCentralizedLoginConfig, DerivesTheServiceAndTheAPIServerFromTheServer) {
  LoginConfigResponse answer;
  // The server in the answer must not be used: the expected API server is built from the host the
  // user gave. The name and the certificate data are taken from the answer.
  answer.ClusterInfo = {"prod", "https://ignored.example", "Q0E="};
  struct Case {
    std::string server;
    std::string loginURI;
    std::string apiServer;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "https://127.0.0.1:8443", "https://127.0.0.1:443"},
      {"https://127.0.0.1:9443", "https://127.0.0.1:9443", "https://127.0.0.1:443"},
      {"cluster.example:7443", "https://cluster.example:7443", "https://cluster.example:443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    const auto config = parseToCentralizedLoginConfig(c.server, answer);
    EXPECT_EQ(config.ConfigVersion, "v1");
    EXPECT_EQ(config.Kind, "CentralizedLoginConfig");
    EXPECT_EQ(config.Spec.QenLoginURI, c.loginURI);
    EXPECT_EQ(config.Spec.QenCertificateAuthorityData, "Q0E=");
    ASSERT_EQ(config.Spec.Cluster.size(), 1u);
    EXPECT_EQ(config.Spec.Cluster[0].Name, "prod");
    EXPECT_EQ(config.Spec.Cluster[0].Server, c.apiServer);
    EXPECT_EQ(config.Spec.Cluster[0].CertificateAuthorityData, "Q0E=");
  }
}

class FetchLoginConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key "CLUSTER" with "Name" in it and the unknown "extra" make this answer pass only if
    // keys match regardless of case and unknown ones are ignored. Status 500 must not stop it from
    // being read.
    server_.routes().Get("/json-500", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content(
          R"({"qen":{"loginEndpoint":"https://qen/select-provider"},"CLUSTER":{"Name":"prod","server":"s",)"
          R"("certificateAuthorityData":"ZnJvbS1hbnN3ZXI="},"extra":1})",
          "application/json");
    });
    server_.routes().Get("/html", [](const httplib::Request&, httplib::Response& response) {
      response.status = 502;
      response.set_content("<html><body>Bad Gateway</body></html>", "text/html");
    });
    server_.start();
  }

  testing::HttpsTestServer server_;
  testing::TempDir dir_{"orvane-well-known"};
  // Without this option a proxy set in the environment could receive the requests meant for the
  // local server.
  std::unique_ptr<http::Client> client_ = http::makeClient({.useEnvironmentProxy = false});
  http::ClientMaker makeClient_ = testing::testEnvironment().makeHttpClient;
};

TEST_F(FetchLoginConfigTest, UsesAnyStatusAndDecidesTheClusterCA) {
  const std::string caFile = dir_.write("ca.pem", kCaPem);
  struct Case {
    std::string name;
    std::string caCertPath;
    config::TlsVerification verification;
    std::string caData;
  };
  // A given CA path decides alone: its content replaces the answer's data, and if it cannot be
  // read the result is empty, not an error and not the answer's data. Without a path, the answer's
  // data survives only when verification is skipped.
  const std::vector<Case> cases = {
      {"no file, verified: the answer's CA is discarded", "", config::TlsVerification::verify, ""},
      {"no file, verification skipped: the answer's CA is kept", "", config::TlsVerification::skip,
       "ZnJvbS1hbnN3ZXI="},
      {"the file's CA replaces the answer's", caFile, config::TlsVerification::verify,
       base64::encode(kCaPem)},
      {"an unreadable file gives no CA", dir_.file("missing.pem"), config::TlsVerification::skip, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer =
        fetchLoginConfig(server_.url("/json-500"), c.caCertPath, c.verification, *client_, makeClient_);
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->ClusterInfo.Name, "prod");
    EXPECT_EQ(answer->QenConfig.LoginEndpoint, "https://qen/select-provider");
    EXPECT_EQ(answer->ClusterInfo.CertificateAuthorityData, c.caData);
  }
}

TEST_F(FetchLoginConfigTest, ReportsAnswersThatAreNotJSONAndServersThatCannotBeReached) {
  // The body is quoted whole in the error, and the 502 status is not mentioned. The parser's
  // complaint about '<' is the only reason given.
  auto html =
      fetchLoginConfig(server_.url("/html"), "", config::TlsVerification::verify, *client_, makeClient_);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(),
            "unable to parse server's response <html><body>Bad Gateway</body></html>: invalid character '<' "
            "looking for beginning of value");

  // This route is added while the server is already running. The answer is valid JSON with a
  // number where the name belongs, so it tests a type mismatch, not a syntax error; the message
  // names the field by its path, cluster.name.
  server_.routes().Get("/wrong-type", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"cluster":{"name":7}})", "application/json");
  });
  auto wrongType = fetchLoginConfig(server_.url("/wrong-type"), "", config::TlsVerification::verify, *client_,
                                    makeClient_);
  ASSERT_FALSE(wrongType);
  EXPECT_EQ(
      wrongType.error().message(),
      "unable to parse server's response {\"cluster\":{\"name\":7}}: json: cannot unmarshal number 7 into Go "
      "struct field LoginConfigResponse.cluster.name of type string");

  // The address is taken before the server stops, so it is one that was served a moment ago. Only
  // the start of the message is compared, which leaves the wording of the network error open.
  const std::string gone = server_.url("/json-500");
  server_.stop();
  auto unreachable = fetchLoginConfig(gone, "", config::TlsVerification::verify, *client_, makeClient_);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("failed to ping well-known endpoint: Get \"" + gone))
      << unreachable.error().message();
}

// A fake identity-service client: records what the command asks and answers
// with the context a real write would make current.
struct Recorder {
  // Filled when a client is created, whereas params and storedLogins are filled when it is asked
  // for a kubeconfig. Comparing the lists tells how far a login got.
  std::vector<identity::CentralizedLoginConfig> configs;
  std::vector<identity::KubeConfigParams> params;
  std::vector<identity::StoredLogin> storedLogins;
  std::vector<std::string> remoteBootstraps;
  std::vector<std::string> remoteLoginCommands;
  // Once set, a failure stays for later runs of the same test. Creation comes first, so
  // createFailure hides generateFailure when both are set.
  std::optional<Error> createFailure;
  std::optional<Error> generateFailure;

  class Client : public QenClient {
   public:
    // Keeps a reference, so the Recorder must outlive the client.
    explicit Client(Recorder& recorder) : recorder_(recorder) {}
    Result<kubeconfig::Config> GenerateKubeConfig(identity::KubeConfigParams& params,
                                                  identity::StoredLogin storedLogin) override {
      // Recorded before the failure check, so a request that then fails is still counted. The copy
      // holds the values as they were at the call.
      recorder_.params.push_back(params);
      recorder_.storedLogins.push_back(storedLogin);
      if (recorder_.generateFailure) return fail(*recorder_.generateFailure);
      // The entries a write would make, with a token the service issued.
      kubeconfig::Config config;
      kubeconfig::putLoginEntries(config, {params.User, kubeconfig::tokenAuthInfo("issued-t0ken"),
                                           kubeconfig::LoginEntries::Cluster{
                                               params.ClusterName, "https://" + params.ClusterName, ""}});
      return config;
    }
    Result<void> RemoteBootstrap(const std::string& remoteBootstrapURL) override {
      recorder_.remoteBootstraps.push_back(remoteBootstrapURL);
      return ok();
    }
    // Only the second name is kept: the login command meant for another machine, which the
    // --no-browser test compares.
    void setProgramNames(std::string, std::string remoteLoginCommand) override {
      recorder_.remoteLoginCommands.push_back(std::move(remoteLoginCommand));
    }

   private:
    Recorder& recorder_;
  };

  LoginFlows flows() {
    LoginFlows flows;
    flows.newQenClient =
        [this](const identity::CentralizedLoginConfig& config) -> Result<std::unique_ptr<QenClient>> {
      // Noted before the failure check, so configs also contains attempts where no client was
      // handed out.
      configs.push_back(config);
      if (createFailure) return fail(*createFailure);
      return std::make_unique<Client>(*this);
    };
    return flows;
  }
};

class LoginCentralizedTest : public ::testing::Test {
 protected:
  // Runs "login ARGS..." and returns the error message, "" on success.
  std::string run(const std::vector<std::string>& args) {
    // out_ holds the output of the latest run only. The recorder is not cleared, so its lists grow
    // over the runs of one test; that is why later checks use back() or a total count.
    out_.str("");
    // A new tree for each run, so flag values from an earlier run cannot linger.
    Command root("", "test");
    root.setOut(out_);
    root.setErr(out_);
    root.addCommand(NewLoginCommand(out_, orvane::testing::testEnvironment(), recorder_.flows()));
    std::vector<std::string> line = {"login"};
    line.insert(line.end(), args.begin(), args.end());
    auto result = root.executeCommand(line);
    // The hint is kept apart from the message, since the return value carries only the message. A
    // successful run clears it.
    hint_ = result ? "" : result.error().hint();
    return result ? "" : result.error().message();
  }

  // Clusters a and b behind one service; the certificates are checked on reading.
  std::string centralizedFile(const std::string& name = "central.yaml") {
    // A generated certificate is used because the reading step checks it, so arbitrary text would
    // not do. Cluster b carries its own certificate data and cluster a has none, so both forms are
    // read.
    const std::string ca = base64::encode(authority_.certPem());
    return dir_.write(name,
                      "configVersion: v1\nkind: CentralizedLoginConfig\nspec:\n"
                      "  qenLoginURI: https://qen.example:8443\n"
                      "  qenCertificateAuthorityData: " +
                          ca +
                          "\n  cluster:\n"
                          "  - {name: a, server: 'https://a.example:443'}\n"
                          "  - {name: b, server: 'https://b.example:443', certificateAuthorityData: " +
                          ca + "}\n");
  }

  testing::TestCertificateAuthority authority_;
  testing::TempDir dir_{"orvane-login-centralized"};
  std::ostringstream out_;
  std::string hint_;  // the advice of the last run's error
  Recorder recorder_;
  // Declared after dir_ because members are initialised in order and this one needs the
  // directory's path. With HOME inside it, default paths resolve to files the test controls.
  testing::ScopedEnvironment environment_{{{"HOME", dir_.path().string()}}};
};

TEST_F(LoginCentralizedTest, ACentralizedFileWithoutClusterListsItsClusters) {
  EXPECT_EQ(run({"--login-config", centralizedFile()}), "");
  EXPECT_EQ(out_.str(),
            "Please use the --cluster flag to specify a cluster from the list below:\n\n"
            "1. Cluster: a Server: https://a.example:443\n2. Cluster: b Server: https://b.example:443\n");
  // Listing the clusters must finish without creating a client.
  EXPECT_TRUE(recorder_.configs.empty());
}

TEST_F(LoginCentralizedTest, ACentralizedFileLogsInToTheChosenCluster) {
  const std::string kubeconfig = dir_.file("kubeconfig");
  EXPECT_EQ(run({"--login-config", centralizedFile(), "--cluster", "b", "--user", "alice", "--kubeconfig",
                 kubeconfig, "--validate"}),
            "");
  EXPECT_EQ(out_.str(), "\nYou are logged in!\nContext is stored under the name 'b-alice'\n");
  ASSERT_EQ(recorder_.configs.size(), 1u);
  EXPECT_EQ(recorder_.configs[0].Spec.QenLoginURI, "https://qen.example:8443");
  // The whole file reaches the client, both clusters included. The choice made with --cluster
  // travels separately, in params.
  EXPECT_EQ(recorder_.configs[0].Spec.Cluster.size(), 2u);
  ASSERT_EQ(recorder_.params.size(), 1u);
  EXPECT_EQ(recorder_.params[0].ClusterName, "b");
  EXPECT_EQ(recorder_.params[0].User, "alice");
  EXPECT_EQ(recorder_.params[0].KubeConfigPath, kubeconfig);
  EXPECT_FALSE(recorder_.params[0].SkipConfigWrite);
  // No plugin parameters are passed for an ordinary login with these flags.
  EXPECT_FALSE(recorder_.params[0].K8sAuthPluginParams);
  EXPECT_EQ(recorder_.storedLogins[0], identity::StoredLogin::off);

  // Without --user, the user name is the cluster name plus "-default-cli-user". The context name
  // joins cluster and user again, which is why "a" appears twice in "a-a-default-cli-user". back()
  // picks this run, as the first one is still recorded.
  EXPECT_EQ(run({"--login-config", centralizedFile(), "--cluster", "a"}), "");
  EXPECT_EQ(recorder_.params.back().User, "a-default-cli-user");
  EXPECT_EQ(out_.str(), "\nYou are logged in!\nContext is stored under the name 'a-a-default-cli-user'\n");
}

TEST_F(LoginCentralizedTest, ADryRunPrintsTheEntriesWithTheTokenRedactedAndWritesNothing) {
  const std::string kubeconfig = dir_.file("kubeconfig");
  EXPECT_EQ(run({"--login-config", centralizedFile(), "--cluster", "b", "--user", "alice", "--kubeconfig",
                 kubeconfig, "--dry-run"}),
            "");
  ASSERT_EQ(recorder_.params.size(), 1u);
  EXPECT_TRUE(recorder_.params[0].SkipConfigWrite) << "the client is told to write nothing";
  EXPECT_EQ(recorder_.storedLogins[0], identity::StoredLogin::off) << "the login runs";
  // The output is a complete kubeconfig document. The client's answer contains the real token
  // text, so the command itself has to replace it with REDACTED before printing.
  EXPECT_EQ(out_.str(),
            "apiVersion: v1\nclusters:\n- cluster:\n    server: https://b\n  name: b\ncontexts:\n- context:\n"
            "    cluster: b\n    user: alice\n  name: b-alice\ncurrent-context: b-alice\nkind: Config\n"
            "preferences: {}\nusers:\n- name: alice\n  user:\n    token: REDACTED\n");
  // The client used here never writes a file, so this checks that the command does not write one
  // either.
  EXPECT_FALSE(std::filesystem::exists(kubeconfig));
}

TEST_F(LoginCentralizedTest, ACentralizedFileAtTheDefaultPathIsReadAsClientConfigDocuments) {
  // HOME is dir_, so this lands at the path read when --login-config is absent. There the content
  // is parsed as ClientConfig documents, and a centralized file must end in an error instead of a
  // login.
  centralizedFile(".config/brovia/orvane/kubectl-orvane-config.yaml");
  const std::string message = run({"--cluster", "a"});
  EXPECT_NE(message.find("unable to parse ClientConfig 0 in file"), std::string::npos) << message;
  EXPECT_TRUE(recorder_.configs.empty());
}

TEST_F(LoginCentralizedTest, ReportsTheFailuresOfACentralizedLogin) {
  const std::string file = centralizedFile();
  // The file holds only a and b, so c is refused before a client is created, as the empty configs
  // list below confirms. The message tells how to list the clusters and the hint names them.
  EXPECT_EQ(run({"--login-config", file, "--cluster", "c"}),
            "invoke the login command without the --cluster flag to see available cluster options: unable to "
            "find (c) cluster in login config");
  EXPECT_EQ(hint_, "Clusters in " + file + ": \"a\", \"b\".") << "as a ClientConfig file would advise";
  EXPECT_TRUE(recorder_.configs.empty());

  recorder_.generateFailure = Error("the browser went away");
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a"}),
            "unable to generate kubeconfig: the browser went away");
  // A failed login must not print the success message.
  EXPECT_EQ(out_.str().find("You are logged in"), std::string::npos);

  // generateFailure is still set, but creating the client fails first, so only this error may
  // appear, with its own prefix.
  recorder_.createFailure = Error("failed to initialise Qen client: bad URI");
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a"}),
            "unable to create Qen client: failed to initialise Qen client: bad URI");
}

TEST_F(LoginCentralizedTest, TheServerFlagLogsInThroughTheWellKnownConfiguration) {
  testing::TestCertificateAuthority authority;
  // The certificate is valid for the address but comes from a test authority, so the connection
  // succeeds only when verification is skipped.
  testing::HttpsTestServer server(authority.issue({"127.0.0.1"}));
  // The handler captures by reference, so changing this variable later changes the next answer
  // without a new route. The request counter works the same way.
  std::string clusterName = "prod";
  int requests = 0;
  server.routes().Get(
      "/.well-known/configuration", [&](const httplib::Request&, httplib::Response& response) {
        ++requests;
        response.set_content(R"({"qen":{},"cluster":{"name":")" + clusterName +
                                 R"(","server":"https://elsewhere:6443","certificateAuthorityData":"Q0E="}})",
                             "application/json");
      });
  server.start();
  // No scheme is given, so the command has to add https itself, as the expected login address
  // below shows.
  const std::string address = "127.0.0.1:" + std::to_string(server.port());

  // The login configuration and cluster flags play no part in this way.
  EXPECT_EQ(run({"--server", address, "--insecure-skip-tls-verify", "--user", "alice", "--cluster", "other",
                 "--login-config", dir_.file("missing.yaml")}),
            "");
  EXPECT_EQ(out_.str(), "\nYou are logged in!\nContext is stored under the name 'prod-alice'\n");
  ASSERT_EQ(recorder_.configs.size(), 1u);
  EXPECT_EQ(recorder_.configs[0].Spec.QenLoginURI, "https://" + address);
  // The certificate data from the answer is kept because this run skips verification.
  EXPECT_EQ(recorder_.configs[0].Spec.QenCertificateAuthorityData, "Q0E=");
  ASSERT_EQ(recorder_.configs[0].Spec.Cluster.size(), 1u);
  // Neither the address in the answer nor the test server's port is used: the API server is the
  // host from --server with port 443.
  EXPECT_EQ(recorder_.configs[0].Spec.Cluster[0].Server, "https://127.0.0.1:443");
  EXPECT_EQ(recorder_.params.back().ClusterName, "prod");

  clusterName = "";
  // An answer that parses but has no cluster name must stop the login with this error.
  EXPECT_EQ(run({"--server", address, "--insecure-skip-tls-verify"}), "cluster name not found");

  // Verified against the system's roots only, the test CA is not trusted.
  auto untrusted = run({"--server", address});
  EXPECT_TRUE(
      untrusted.starts_with("could not start login. Please check if cluster supports server side "
                            "authentication. Details: failed to ping well-known endpoint: "))
      << untrusted;

  // The count is taken after the earlier runs, so the comparison below covers only the invalid
  // address. The trailing slash alone makes it invalid.
  const int before = requests;
  EXPECT_EQ(run({"--server", address + "/"}),
            "invalid URL: \"" + address +
                "/\". Use HTTPS scheme without path (including '/') or query. error: <nil>");
  EXPECT_EQ(requests, before) << "nothing is fetched for an invalid server";
  server.stop();
}

}  // namespace
}  // namespace orvane::cli

namespace orvane::cli {
namespace {

TEST_F(LoginCentralizedTest, NoBrowserAndRemoteBootstrapReachTheClient) {
  const std::string file = centralizedFile();
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a", "--no-browser"}), "");
  ASSERT_EQ(recorder_.params.size(), 1u);
  EXPECT_TRUE(recorder_.params[0].NoBrowser);
  ASSERT_EQ(recorder_.remoteLoginCommands.size(), 1u);
  // The command the other machine runs names the same service and cluster.
  EXPECT_EQ(recorder_.remoteLoginCommands[0], "kubectl orvane login --login-config=" + file + " --cluster=a");

  // A run without the flag must leave NoBrowser false.
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a"}), "");
  EXPECT_FALSE(recorder_.params.back().NoBrowser);

  const std::string url =
      "https://qen.example:8443/select-provider?code_challenge=c&code_challenge_method=S256";
  // The address goes to the client unchanged, query included.
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a", "--remote-bootstrap", url}), "");
  EXPECT_EQ(recorder_.remoteBootstraps, std::vector<std::string>{url});
  // The two requests are those of the earlier runs; the bootstrap run must add none.
  EXPECT_EQ(recorder_.params.size(), 2u) << "the machine with the browser writes no kubeconfig";
  EXPECT_EQ(out_.str().find("You are logged in"), std::string::npos);
}

TEST_F(LoginCentralizedTest, RefusesFlagsThatDoNotApplyToACentralizedLogin) {
  const std::string file = centralizedFile();
  // The message repeats the value given, so the user sees which setting clashes with the file's
  // login method.
  EXPECT_EQ(run({"--login-config", file, "--cluster", "a", "--grant-type", "device-code"}),
            "--grant-type=device-code applies to the OIDC and Azure AD methods, not to a centralized login");
  EXPECT_EQ(
      run({"--login-config", file, "--cluster", "a", "--no-browser", "--remote-bootstrap", "https://x"}),
      "--remote-bootstrap runs on the machine with the browser; drop --no-browser");
  // Both combinations must be refused before the client is asked to log in or to open the
  // bootstrap address.
  EXPECT_TRUE(recorder_.params.empty());
  EXPECT_TRUE(recorder_.remoteBootstraps.empty());
}

}  // namespace
}  // namespace orvane::cli
