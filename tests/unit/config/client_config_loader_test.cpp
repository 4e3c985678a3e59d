/*
 * Exercises the path of a login configuration from the default location under HOME, through
 * reading a file or URL and splitting the text into documents, to the parsed records and the exact
 * error texts. Three YAML texts below are glued together with separators to form the inputs, so
 * their line counts and final newlines matter to the expected results. Most cases go through a
 * temporary directory or a local test server. The HTTP client comes from the shared test
 * environment, so a root certificate added by one test stays in the pool that later tests use.
 */
#include "config/client_config_loader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base64.hpp"
#include "platform/format.hpp"
#include "platform/yaml_limits.hpp"
#include "support/https_test_server.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::config {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempDir;

// The HTTP client of the tests' environment: the process's shared trust pool.
http::Client& client() {
  return orvane::testing::testEnvironment().httpClient();
}

// FetchConfigFromPath takes this next to a ready client. The ready client serves verified
// requests, while the maker is called for a request that skips verification, as the HTTPS test
// shows.
const http::ClientMaker& makeClient() {
  return orvane::testing::testEnvironment().makeHttpClient;
}

// The preferred name ldap matches no method here. As there is just one method, loading is expected
// to replace it with oidc-main. The text ends in a newline, so a marker appended directly, such as
// "--- # next", starts on a line of its own.
const std::string kOidcMain = R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: prod
  server: https://first
  preferredAuthentication: ldap
  authentication:
  - name: oidc-main
    oidc: {clientID: c, issuerURI: https://i, kubectlRedirectURI: http://localhost:8000/cb}
)";
// Shares the name prod with kOidcMain but has another server, so a test can tell which document
// was picked. With two methods there is no single choice, and the preferred name ldap must survive
// although no method bears it.
const std::string kTwoMethods = R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec:
  name: prod
  server: https://second
  preferredAuthentication: ldap
  authentication:
  - {name: a, aws: {region: r}}
  - {name: b, aws: {region: r}}
)";
// Old-version input of three lines. After loading it must look like a v2alpha1 document whose
// preferred method is oidc.
const std::string kV1 = R"(apiVersion: authentication.vexa.io/v1alpha1
kind: ClientConfig
spec: {name: legacy, server: https://legacy, type: oidc, oidcConfig: {clientID: c}}
)";

TEST(ClientConfigLoader, BuildsTheDefaultPathUnderHome) {
  {
    testing::ScopedEnvironment env(std::map<std::string, std::optional<std::string>>{{"HOME", "/home/u"}});
    auto path = BuildDefaultPath();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, "/home/u/.config/brovia/orvane/kubectl-orvane-config.yaml");
  }
  // An empty HOME and one without a value must both give an error, not a path relative to the root
  // or the working directory. Just the prefix is compared, which leaves the reason after it free.
  for (auto home : {std::optional<std::string>(""), std::optional<std::string>()}) {
    testing::ScopedEnvironment env(std::map<std::string, std::optional<std::string>>{{"HOME", home}});
    auto path = BuildDefaultPath();
    ASSERT_FALSE(path.has_value());
    EXPECT_TRUE(
        path.error().message().starts_with("unable to get home directory for loading clientconfig: "));
  }
}

TEST(ClientConfigLoader, ReadsEveryDocumentOfAFile) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string contents;
    std::vector<std::string> servers;    // expected, in order
    std::vector<std::string> preferred;  // expected preferred method of each
  };
  // Documents are split at "\n---\n". A text that begins with "---" still counts as one document,
  // and dashes inside a comment line split nothing. Documents of the same name are all kept, in
  // file order.
  std::vector<Case> cases = {
      {"two documents of the same name",
       kOidcMain + "\n---\n" + kTwoMethods,
       {"https://first", "https://second"},
       {"oidc-main", "ldap"}},
      {"leading document marker", "---\n" + kOidcMain, {"https://first"}, {"oidc-main"}},
      {"upgraded v1alpha1 document",
       kV1 + "\n---\n" + kOidcMain,
       {"https://legacy", "https://first"},
       {"oidc", "oidc-main"}},
      {"separator inside a line is not one", kOidcMain + "# a --- b\n", {"https://first"}, {"oidc-main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto configs = ParseClientConfigList(dir.write("config.yaml", c.contents), client());
    ASSERT_TRUE(configs.has_value()) << configs.error().message();
    ASSERT_EQ(configs->size(), c.servers.size());
    // The size check above must stop the test on a mismatch, since this loop indexes the result by
    // the number of expected servers.
    for (std::size_t i = 0; i < c.servers.size(); ++i) {
      EXPECT_EQ((*configs)[i].Spec.Server, c.servers[i]);
      EXPECT_EQ((*configs)[i].Spec.PreferredAuthentication, c.preferred[i]);
      // Holds for the v1alpha1 input as well: the loader hands out upgraded records, so callers
      // see a single version.
      EXPECT_EQ((*configs)[i].TypeMeta.APIVersion, "authentication.vexa.io/v2alpha1");
    }
  }
}

// Errors carry a prefix for each layer. A document that fails is named by its zero-based position
// and the file, while a failure to obtain the text at all is reported for the whole list.
TEST(ClientConfigLoader, FailsWithTheWholeMessageChain) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string path;  // empty: write `contents` to a file
    std::string contents;
    std::string message;  // expected prefix; FILE stands for the path read
  };
  std::string missing = (dir.path() / "missing.yaml").string();
  std::vector<Case> cases = {
      {"trailing separator", "", kOidcMain + "\n---\n",
       "unable to parse ClientConfig 1 in file FILE: unsupported APIVersion "},
      {"other version", "", "apiVersion: v1\nkind: Config\n",
       "unable to parse ClientConfig 0 in file FILE: unsupported APIVersion v1"},
      {"not a mapping", "", "- a\n",
       "unable to parse ClientConfig 0 in file FILE: unable to unmarshal data to "
       "detect APIVersion type of ClientConfig : cannot unmarshal array"},
      {"bad v2alpha1 field", "",
       kOidcMain + "\n---\napiVersion: authentication.vexa.io/v2alpha1\nspec: [x]\n",
       "unable to parse ClientConfig 1 in file FILE: unable to unmarshal v2alpha1 "
       "ClientConfig: cannot unmarshal array into field spec"},
      {"bad v1alpha1 field", "", "apiVersion: authentication.vexa.io/v1alpha1\nspec: {useHTTPProxy: maybe}\n",
       "unable to parse ClientConfig 0 in file FILE: unable to unmarshal v1alpha1 "
       "ClientConfig: cannot unmarshal string into field spec.useHTTPProxy of type bool"},
      {"empty path", "", "", "unable to parse ClientConfig List: config path found empty"},
      {"missing file", missing, "",
       "unable to parse ClientConfig List: unable to read local config file: open " + missing},
      {"scheme in capitals is a file name", "HTTPS://example.invalid/c.yaml", "",
       "unable to parse ClientConfig List: unable to read local config file: open "
       "HTTPS://example.invalid/c.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    // An empty path normally means that the contents go to a file. The one case that must really
    // pass an empty path is recognised by its name, so renaming it there requires the same change
    // here.
    if (path.empty() && c.name != "empty path") path = dir.write("bad.yaml", c.contents);
    auto configs = ParseClientConfigList(path, client());
    ASSERT_FALSE(configs.has_value());
    std::string message = c.message;
    // The temporary path is known only at run time, so it is filled in here. Only the first FILE
    // is replaced, which is enough as no expected message holds two.
    if (const auto at = message.find("FILE"); at != std::string::npos) message.replace(at, 4, path);
    EXPECT_TRUE(configs.error().message().starts_with(message)) << configs.error().message();
  }
}

// A piece between exact separators that holds a second YAML document used to
// be read as its first document only: the further cluster was lost unnoticed.
TEST(ClientConfigLoader, APieceHoldingASecondDocumentIsAnErrorNamingTheFile) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string contents;
    int line;  // where the second document starts
  };
  const int secondLine = 10;  // kOidcMain has 9 lines
  std::vector<Case> cases = {
      {"marker with a comment", kOidcMain + "--- # next\n" + kTwoMethods, secondLine},
      {"marker with trailing blanks", kOidcMain + "---  \n" + kTwoMethods, secondLine},
      {"document end marker", kOidcMain + "...\n" + kTwoMethods, secondLine},
      {"in a later piece", kV1 + "\n---\n" + kOidcMain + "--- # next\n" + kTwoMethods, 5 + secondLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("config.yaml", c.contents);
    auto configs = ParseClientConfigList(path, client());
    ASSERT_FALSE(configs.has_value());
    // In the last case the exact separator makes kV1 document 0, so the faulty piece is document
    // 1. The choice hangs on the case name.
    const std::size_t index = c.name == "in a later piece" ? 1 : 0;
    EXPECT_EQ(
        configs.error().message(),
        "unable to parse ClientConfig " + std::to_string(index) + " in file " + path +
            ": a second YAML document starts at line " + std::to_string(c.line) +
            "; the documents of a login configuration are separated by lines that hold exactly \"---\"");
  }
}

TEST(ClientConfigLoader, AFileOfManyDocumentsIsBounded) {
  TempDir dir;
  // Grows by whole documents until it first exceeds the limit, so the input would be well formed
  // apart from its size and its last, empty piece. The size error must therefore come before any
  // parse error.
  std::string huge;
  while (huge.size() <= yaml_limits::kMaxTextBytes) huge += kOidcMain + "\n---\n";
  const std::string path = dir.write("huge.yaml", huge);
  // Read from a file, the limit applies before the whole file is in memory;
  // a link to an endless device is refused.
  const std::string endless = (dir.path() / "endless").string();
  ASSERT_EQ(::symlink("/dev/zero", endless.c_str()), 0);
  for (const auto& file : {path, endless}) {
    auto read = ParseClientConfigList(file, client());
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(
        read.error().message().starts_with("unable to parse ClientConfig List: unable to read local "
                                           "config file: read " +
                                           file + ": "))
        << read.error().message();
  }
  // Text already in memory meets the same limit but gets a message of its own, with the real size
  // and the limit. The path passed here appears in that message as the name of the source.
  auto configs = readClientConfigDocuments(huge, path);
  ASSERT_FALSE(configs.has_value());
  EXPECT_EQ(configs.error().message(), format("%s is %d bytes, larger than the limit of %d bytes for a login "
                                              "configuration",
                                              path, huge.size(), yaml_limits::kMaxTextBytes));
}

TEST(ClientConfigLoader, ReadClientConfigPicksTheFirstMatchByExactName) {
  TempDir dir;
  std::string path = dir.write("config.yaml", kOidcMain + "\n---\n" + kTwoMethods);
  auto config = ReadClientConfig(path, "prod", client());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->Spec.Server, "https://first");
  auto missing = ReadClientConfig(path, "Prod", client());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "unable to find Prod cluster in config file");
  // Both documents are called prod, yet the hint lists the name once, so duplicates are folded.
  EXPECT_EQ(missing.error().hint(), "Clusters in " + path + ": \"prod\".");
  // For an absent file the hint must give the path that was tried and the flag that selects
  // another one.
  auto absent = ReadClientConfig((dir.path() / "absent.yaml").string(), "prod", client());
  ASSERT_FALSE(absent.has_value());
  EXPECT_NE(absent.error().hint().find("There is no login configuration at " +
                                       (dir.path() / "absent.yaml").string()),
            std::string::npos)
      << absent.error().hint();
  EXPECT_NE(absent.error().hint().find("--login-config"), std::string::npos);
  // ReadClientConfig puts its own prefix before the message of ParseClientConfigList, so both
  // layers show in the text.
  auto unreadable = ReadClientConfig("", "prod", client());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(),
            "unable to parse ClientConfig file: unable to parse ClientConfig List: config path found empty");
}

// A URL goes through the same parsing as a file, and the URL takes the place of the file name in
// errors.
TEST(ClientConfigLoader, FetchesFromHttpUrls) {
  testing::HttpsTestServer server;
  server.routes().Get("/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kOidcMain, "application/yaml");
  });
  server.routes().Get("/moved",
                      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/config"); });
  server.routes().Get("/nothing", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.routes().Get(
      "/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
  server.start();

  // The second route answers with a redirect to the first, so it succeeds only if the client
  // follows redirects.
  for (std::string route : {"/config", "/moved"}) {
    SCOPED_TRACE(route);
    auto configs = ParseClientConfigList(server.url(route), client());
    ASSERT_TRUE(configs.has_value()) << configs.error().message();
    ASSERT_EQ(configs->size(), 1u);
    EXPECT_EQ((*configs)[0].Spec.Server, "https://first");
  }
  // A 204 is a success in HTTP terms but carries no configuration, so it is refused by status
  // before any parsing.
  auto noContent = ParseClientConfigList(server.url("/nothing"), client());
  ASSERT_FALSE(noContent.has_value());
  EXPECT_EQ(noContent.error().message(), "unable to parse ClientConfig List: get request to config URL (" +
                                             server.url("/nothing") + ") got abnormal status code 204");
  // An empty body with a normal status passes the fetch and fails later, as document 0 without an
  // APIVersion. Compare the 204 case, which fails for the list as a whole.
  auto empty = ParseClientConfigList(server.url("/empty"), client());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(),
            "unable to parse ClientConfig 0 in file " + server.url("/empty") + ": unsupported APIVersion ");
  // The bracket of the IPv6 address is never closed, so the URL fails to parse and no server is
  // needed.
  auto badURL = FetchConfigFromPath("http://[::1", TlsVerification::verify, client(), makeClient());
  ASSERT_FALSE(badURL.has_value());
  EXPECT_TRUE(badURL.error().message().starts_with("unable to parse config URL (http://[::1) with error: "));
}

// The order of the three fetches matters. The refusal has to come before the certificate is added,
// because the pool is shared and the addition is not undone here. The authority is created in this
// test, so nothing trusts it beforehand.
TEST(ClientConfigLoader, HttpsTrustGrowsWithAddCertToTrustedRoot) {
  testing::TestCertificateAuthority ca;
  testing::HttpsTestServer server(ca.issue({"127.0.0.1", "localhost"}));
  server.routes().Get("/config", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kOidcMain, "application/yaml");
  });
  server.start();
  std::string url = server.url("/config");
  std::vector<http::ClientOptions> made;
  // Notes the options of each client requested and then builds a real one, so the test can check
  // both the settings and the outcome of the fetch.
  const http::ClientMaker recording = [&made](http::ClientOptions options) {
    made.push_back(options);
    return makeClient()(std::move(options));
  };

  auto refused = FetchConfigFromPath(url, TlsVerification::verify, client(), recording);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("unsuccessful get request to config URL (" + url +
                                                    ") with error: "))
      << refused.error().message();
  EXPECT_NE(refused.error().hint().find("--login-config-cert"), std::string::npos) << refused.error().hint();
  // A verified fetch must use the client passed in, even when it fails. A recorded entry here
  // would mean a fallback to another client.
  EXPECT_TRUE(made.empty());
  // The switch that skips verification reaches the server all the same,
  // through a client of the maker's that verifies nothing and takes no proxy.
  auto skipped = FetchConfigFromPath(url, TlsVerification::skip, client(), recording);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(*skipped, kOidcMain);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].trust, http::TrustMode::insecure);
  EXPECT_FALSE(made[0].useEnvironmentProxy);

  // The certificate travels as base64 around PEM text. The second argument is a label that ends up
  // in error messages.
  ASSERT_TRUE(AddCertToTrustedRoot(base64::encode(ca.certPem()), "login-config URL").has_value());
  // The same client that refused the server now accepts it, so an addition to the pool must reach
  // clients that already exist.
  auto accepted = FetchConfigFromPath(url, TlsVerification::verify, client(), makeClient());
  ASSERT_TRUE(accepted.has_value()) << accepted.error().message();
  EXPECT_EQ(*accepted, kOidcMain);
}

TEST(ClientConfigLoader, AddCertToTrustedRootRefusesWhatIsNoCertificate) {
  struct Case {
    std::string name;
    std::string certificate;
    std::string message;  // empty: success
  };
  // Decoding and certificate parsing fail separately: "%%%" breaks at byte 0 of the base64, while
  // "just text" decodes well but holds no certificate. The label IDP passed below appears in both
  // messages. Empty text counts as nothing to add and succeeds.
  std::vector<Case> cases = {
      {"empty text does nothing", "", ""},
      {"not base64", "%%%", "unable to decode IDP certificate: illegal base64 data at input byte 0"},
      {"no certificate inside", base64::encode("just text\n"),
       "could not append IDP CA certificate to certificate pool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = AddCertToTrustedRoot(c.certificate, "IDP");
    if (c.message.empty()) {
      EXPECT_TRUE(added.has_value());
    } else {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace orvane::config
