// The identity client as other programs use it: installed from the build
// into a prefix of the test's own, the example of examples/identity_client
// built against it with pkg-config, and two of its processes against the
// stand-in identity service: machine A without a browser, its terminal on
// pipes, and machine B with headless Chromium behind the xdg-open stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "credstore/login_token_store.hpp"
#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "support/dialogue_process.hpp"
#include "support/identity_service_peer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_peers.hpp"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using identity::test_support::IdentityServicePeer;
using testing::DialogueProcess;
using testing::lastLine;
using testing::remoteBootstrapURL;

std::string sourceDir() {
  const char* dir = std::getenv("ORVANE_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

class IdentityClientExampleTest : public identity::test_support::IdentityServiceSuite {
 protected:
  // Installs the library into a prefix and builds the example against it,
  // once for the suite.
  static void SetUpTestSuite() {
    IdentityServiceSuite::SetUpTestSuite();
    installed_ = new testing::TempDir("orvane-client-install");
    const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
    ASSERT_NE(binaryDir, nullptr);
    const std::string prefix = installed_->file("prefix");
    auto install = testing::runProcess(
        ORVANE_CMAKE_COMMAND, {"--install", binaryDir, "--prefix", prefix, "--component", "identity_client"});
    ASSERT_TRUE(install && install->exitStatus == 0) << (install ? install->out + install->err : "");
    // Only what was installed: nothing of the source tree is on the include path.
    ASSERT_TRUE(fs::exists(prefix + "/include/orvane/identity_client.hpp"));
    testing::ProcessOptions options;
    options.environment = testing::environmentWith({{"PKG_CONFIG_PATH", prefix + "/lib/pkgconfig"}});
    auto build =
        testing::runProcess("make",
                            {"-f", sourceDir() + "/examples/identity_client/Makefile",
                             "CXX=" ORVANE_CXX_COMPILER, "OUT=" + installed_->file("identity-client")},
                            options);
    ASSERT_TRUE(build && build->exitStatus == 0) << (build ? build->out + build->err : "");

    // The same example through the CMake package, with nothing but the prefix to find it by.
    const std::string cmakeBuild = installed_->file("cmake-build");
    auto configure = testing::runProcess(
        ORVANE_CMAKE_COMMAND, {"-S", sourceDir() + "/examples/identity_client", "-B", cmakeBuild,
                               "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" ORVANE_CXX_COMPILER});
    ASSERT_TRUE(configure && configure->exitStatus == 0)
        << (configure ? configure->out + configure->err : "");
    auto cmakeBuilt = testing::runProcess(ORVANE_CMAKE_COMMAND, {"--build", cmakeBuild});
    ASSERT_TRUE(cmakeBuilt && cmakeBuilt->exitStatus == 0)
        << (cmakeBuilt ? cmakeBuilt->out + cmakeBuilt->err : "");
  }
  static void TearDownTestSuite() {
    delete installed_;
    installed_ = nullptr;
    IdentityServiceSuite::TearDownTestSuite();
  }

  void SetUp() override {
    IdentityServiceSuite::SetUp();
    ASSERT_TRUE(fs::exists(installed_->file("identity-client"))) << "the example was not built";
    config_ =
        dir_.write("login-config.yaml",
                   "kind: CentralizedLoginConfig\nspec:\n  qenLoginURI: " + service_->baseURL() +
                       "/qen\n  qenCertificateAuthorityData: " + base64::encode(service_->ca().certPem()) +
                       "\n  cluster:\n  - name: prod\n    server: https://127.0.0.1:6443\n");
    fs::create_directories(homeA());
    fs::create_directories(homeB());
  }

  std::string example() const { return installed_->file("identity-client"); }
  std::string cmakeExample() const { return installed_->file("cmake-build/identity-client"); }
  fs::path homeA() const { return dir_.path() / "a"; }

  // Keeps an administrator's login token, good for an hour, in home A's store.
  bool storeAdministratorLoginInA() const {
    credstore::StoreEnvironment store;
    store.homeDirectory = [home = homeA().string()]() -> Result<std::string> { return home; };
    store.clock = &systemClock();
    store.logger = &processLogger();
    return credstore::LoginTokenJSONStore(credstore::kStoreDirectory, credstore::kLoginTokenFileName, store)
        .StoreToken(credstore::LoginTokenRecord{service_->loginToken("root", true),
                                                std::chrono::system_clock::now() + std::chrono::hours(1)})
        .has_value();
  }
  fs::path homeB() const { return dir_.path() / "b"; }
  std::vector<std::string> environmentA() const { return {"HOME=" + homeA().string(), "PATH=/usr/bin:/bin"}; }
  // Machine B's browser: headless Chromium through the xdg-open stand-in,
  // trusting the stand-in service's key.
  testing::ProcessOptions machineB(const std::string& input) const {
    testing::ProcessOptions options;
    options.environment = std::vector<std::string>{
        "HOME=" + homeB().string(),
        "PATH=" + testing::testPeersDirectory().string() + ":/usr/bin:/bin",
        "CALLBACK_URL=http://127.0.0.1:",
        "RESULT_FILE=" + dir_.file("browser.json"),
        "TRUSTED_SPKI=" + service_->serverKeyHash(),
    };
    options.input = input;
    return options;
  }
  Result<testing::ProcessResult> runB(const std::string& url, const std::string& input) const {
    return testing::runProcess(example(), {config_, "login", "--remote-bootstrap=" + url}, machineB(input));
  }
  Result<testing::ProcessResult> runA(const std::vector<std::string>& args) const {
    testing::ProcessOptions options;
    options.environment = environmentA();
    std::vector<std::string> all{config_};
    all.insert(all.end(), args.begin(), args.end());
    return testing::runProcess(example(), all, options);
  }

  static inline testing::TempDir* installed_ = nullptr;
  testing::TempDir dir_{"orvane-client-example"};
  std::string config_;
};

TEST_F(IdentityClientExampleTest, TwoMachinesHandTheLoginOverAndMachineALogsOut) {
  ASSERT_TRUE(testing::browserPeersInstalled("playwright-core"));
  DialogueProcess a(example(), {config_, "login", "--no-browser"}, environmentA());
  const std::string prompt = a.readUntil("Enter the output of the above command: \n");
  const std::string url = remoteBootstrapURL(prompt);
  ASSERT_NE(url, "") << prompt;
  EXPECT_NE(prompt.find("  vessctl auth login --remote-bootstrap=\"" + url + "\"\n"), std::string::npos);

  // A code from B is useless without A's verifier: the service refuses it.
  auto first = runB(url, "y\n");
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->exitStatus, 0) << first->out << first->err;
  http::Request stolen;
  stolen.method = "POST";
  stolen.url = service_->baseURL() + "/qen/oauth/v1alpha1/token";
  stolen.headers.set("Content-Type", "application/x-www-form-urlencoded");
  stolen.body = "code=" + orvane::url::queryEscape(lastLine(first->out)) +
                "&code_verifier=" + std::string(43, 'v') + "&grant_type=authorization_code";
  auto refused = service_->client().send(stolen);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->statusCode, 400);
  EXPECT_NE(refused->body.find("code verifier does not match the challenge"), std::string::npos)
      << refused->body;

  // The line a second run of B prints completes A's login.
  auto second = runB(url, "y\n");
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->exitStatus, 0) << second->out << second->err;
  EXPECT_NE(second->out.find("Copy the following line back to the vessctl CLI"), std::string::npos);
  const std::string code = lastLine(second->out);
  EXPECT_TRUE(code.starts_with("code-")) << second->out;
  a.write(code + "\n");
  a.closeInput();
  EXPECT_EQ(a.wait(), 0) << a.printed();
  EXPECT_TRUE(a.printed().ends_with("You are now logged in.\n")) << a.printed();
  EXPECT_TRUE(fs::exists(homeA() / ".qen/vessctl/login_token_store.json"));
  EXPECT_FALSE(fs::exists(homeB() / ".qen"));  // B stores nothing

  // Alice is no administrator; then she logs out, once.
  auto sessions = runA({"sessions"});
  ASSERT_TRUE(sessions.has_value());
  EXPECT_EQ(sessions->exitStatus, 1);
  EXPECT_EQ(sessions->err, "Error: request denied (status 403: administrators only)\n")
      << "the kind and what the service said";
  auto logout = runA({"logout"});
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->out, "Logged out.\n");
  EXPECT_FALSE(fs::exists(homeA() / ".qen/vessctl/login_token_store.json"));
  auto again = runA({"logout"});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->out, "Not logged in.\n");
}

TEST_F(IdentityClientExampleTest, MachineBStopsEarlyAndAnEmptyLineOnAFailsTheLogin) {
  const std::string page = service_->baseURL() + "/qen/select-provider";
  const std::string otherPort = "https://127.0.0.1:1/qen/select-provider";
  struct Case {
    std::string name;
    std::string url;
    std::string input;
    int status;
    std::string error;
  };
  const std::vector<Case> cases{
      {"declined", page + "?code_challenge=C&code_challenge_method=S256", "n\n", 0, ""},
      {"another port", otherPort + "?code_challenge=C&code_challenge_method=S256", "y\n", 1,
       "Error: could not get an authorization code: URL \"127.0.0.1:1\" does not match config URL \"" +
           service_->baseURL().substr(8) + "\"\n"},
      {"no method", page + "?code_challenge=C", "y\n", 1,
       "Error: could not get an authorization code: invalid remote bootstrap URL, code challenge method is "
       "not "
       "specified\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = runB(c.url, c.input);
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(b->exitStatus, c.status) << b->out << b->err;
    EXPECT_EQ(b->err, c.error);
    EXPECT_EQ(b->out.find("Copy the following line"), std::string::npos) << b->out;
    EXPECT_FALSE(fs::exists(dir_.file("browser.json")));
  }
  EXPECT_TRUE(service_->log().empty());

  testing::ProcessOptions options;
  options.environment = environmentA();
  options.input = "\n";
  auto a = testing::runProcess(example(), {config_, "login", "--no-browser"}, options);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->exitStatus, 1);
  EXPECT_EQ(
      a->err,
      "Error: unable to perform SSO login: could not authenticate: token exchange failed, server responded "
      "with: \"invalid_request code, grant_type and code_verifier are required\"\n");
  EXPECT_FALSE(fs::exists(homeA() / ".qen"));
}

// Both ways of consuming the library give a working program: the one built
// through the CMake package logs in without a browser and lists sessions as
// an administrator, as the pkg-config one does.
TEST_F(IdentityClientExampleTest, TheCMakePackageBuildsAProgramThatWorks) {
  ASSERT_TRUE(fs::exists(cmakeExample()));
  service_->control("sessions",
                    {{"sessions", nlohmann::json::array({{{"user_id", "user-1"},
                                                          {"identity_provider", "ldap"},
                                                          {"last_active_at", "2026-05-02T10:00:00Z"},
                                                          {"expiration_date", "2026-06-01T10:00:00Z"}}})}});
  testing::ProcessOptions options;
  options.environment = environmentA();
  auto notLoggedIn = testing::runProcess(cmakeExample(), {config_, "sessions"}, options);
  ASSERT_TRUE(notLoggedIn.has_value());
  EXPECT_EQ(notLoggedIn->exitStatus, 1);
  EXPECT_EQ(notLoggedIn->err, "Log in first: identity-client CONFIG login\nError: user is not logged in\n");

  ASSERT_TRUE(storeAdministratorLoginInA());
  auto listed = testing::runProcess(cmakeExample(), {config_, "sessions"}, options);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->exitStatus, 0) << listed->err;
  EXPECT_EQ(listed->out, "user-1\tldap\t2026-05-02T10:00:00Z\t2026-06-01T10:00:00Z\n");
}

// The caller's choices are what the client uses: the store directory given
// (nothing under the home directory) and the browser command given (the
// opener is not on PATH, so nothing else could open the page).
TEST_F(IdentityClientExampleTest, UsesTheStoreDirectoryAndBrowserCommandItIsGiven) {
  ASSERT_TRUE(testing::browserPeersInstalled("playwright-core"));
  const std::string store = dir_.file("store");
  testing::ProcessOptions options = machineB("");
  for (auto& entry : *options.environment) {
    if (entry.starts_with("PATH=")) entry = "PATH=/usr/bin:/bin";
  }
  auto login = testing::runProcess(
      example(),
      {"--store=" + store, "--browser=" + (testing::testPeersDirectory() / "xdg-open").string(), config_,
       "login"},
      options);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->exitStatus, 0) << login->out << login->err;
  EXPECT_TRUE(login->out.ends_with("You are now logged in.\n")) << login->out;
  EXPECT_TRUE(fs::exists(store + "/login_token_store.json"));
  EXPECT_FALSE(fs::exists(homeB() / ".qen"));
}

// The archive shows the linker only the library's own namespace and, as C
// names, "orvane_" entry points: a program with a function or variable of
// its own name (a signal handler "onInterrupt", say) must link. Weak
// definitions (inline functions and templates, ours and the headers') merge
// with the program's and are not looked at.
TEST(IdentityClientArchive, ExportsOnlyNamesOfItsOwn) {
  const char* binaryDir = std::getenv("ORVANE_BINARY_DIR");
  ASSERT_NE(binaryDir, nullptr);
  const std::string archive = std::string(binaryDir) + "/src/client_library/liborvane-identity-client.a";
  ASSERT_TRUE(fs::exists(archive)) << archive;
  auto symbols =
      testing::runProcess(ORVANE_NM_COMMAND, {"--defined-only", "--extern-only", "--format=posix", archive});
  ASSERT_TRUE(symbols && symbols->exitStatus == 0) << (symbols ? symbols->err : symbols.error().message());
  std::istringstream lines(symbols->out);
  std::string line;
  int checked = 0;
  std::vector<std::string> foreign;
  while (std::getline(lines, line)) {
    // "NAME TYPE VALUE SIZE"; member headers ("file.o[...]:") have no type.
    std::istringstream fields(line);
    std::string name;
    std::string type;
    if (!(fields >> name >> type) || name.ends_with(":") || type.size() != 1) continue;
    if (type == "W" || type == "V" || type == "u") continue;
    ++checked;
    const bool ours = name.starts_with("orvane_") || name.find("6orvane") != std::string::npos;
    if (!ours) foreign.push_back(name + " " + type);
  }
  EXPECT_GT(checked, 100) << "the archive's own definitions were not found";
  EXPECT_TRUE(foreign.empty()) << ::testing::PrintToString(foreign);
}

TEST_F(IdentityClientExampleTest, AdministratorListsAndRevokesSessions) {
  nlohmann::json sessions = nlohmann::json::array();
  for (const char* user : {"user-1", "user-2", "user-3"}) {
    sessions.push_back({{"user_id", user},
                        {"identity_provider", "ldap"},
                        {"last_active_at", "2026-05-02T10:00:00Z"},
                        {"expiration_date", "2026-06-01T10:00:00Z"}});
  }
  service_->control("sessions", {{"sessions", sessions}});

  auto notLoggedIn = runA({"sessions", "1"});
  ASSERT_TRUE(notLoggedIn.has_value());
  EXPECT_EQ(notLoggedIn->exitStatus, 1);
  EXPECT_EQ(notLoggedIn->err, "Log in first: identity-client CONFIG login\nError: user is not logged in\n");

  ASSERT_TRUE(storeAdministratorLoginInA());
  auto listed = runA({"sessions", "1"});  // a page per session
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->exitStatus, 0) << listed->err;
  EXPECT_EQ(listed->out,
            "user-1\tldap\t2026-05-02T10:00:00Z\t2026-06-01T10:00:00Z\n"
            "user-2\tldap\t2026-05-02T10:00:00Z\t2026-06-01T10:00:00Z\n"
            "user-3\tldap\t2026-05-02T10:00:00Z\t2026-06-01T10:00:00Z\n");
  auto revoked = runA({"revoke", "user-2"});
  ASSERT_TRUE(revoked.has_value());
  EXPECT_EQ(revoked->out, "Revoked 1 session(s) of user-2.\n");
}

}  // namespace
}  // namespace orvane
