/*
 * Runs the centralized login configuration code against inputs with known outcomes: encoded
 * certificates, YAML texts written to a temporary directory, and a document served over HTTPS.
 * Tables of cases pair an input with the expected error text, and expectOutcome turns that text
 * into a check for success, a prefix or an exact message. Parse serves as the yardstick for
 * ParseIfCentralized, which has to give the same answer unless the first document is plainly of
 * another kind. The HTTP client and its trust pool are shared by the whole process, so the
 * fetching test has to see the untrusted certificate refused before it adds that certificate to
 * the pool.
 */
#include "identity/centralized_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/yaml_limits.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::identity {
namespace {

// The HTTP client of the tests' environment: the process's shared trust pool.
http::Client& client() {
  return orvane::testing::testEnvironment().httpClient();
}

const http::ClientMaker& makeClient() {
  return orvane::testing::testEnvironment().makeHttpClient;
}

// The base64 text of `pem` with a line break after every 64 characters, as
// `base64` writes it by default.
std::string wrappedBase64(const std::string& pem) {
  const std::string flat = base64::encode(pem);
  std::string wrapped;
  // substr stops at the end of the text, so the last line may be shorter and still gets its line
  // break: 100 characters become a line of 64 and a line of 36. Empty input gives an empty string.
  for (std::size_t at = 0; at < flat.size(); at += 64) wrapped += flat.substr(at, 64) + "\n";
  return wrapped;
}

// Checks `result` against `message`: empty means success, a message ending
// in ": " is the beginning of the error's (followed by a cause), any other the
// whole error message.
template <class T>
void expectOutcome(const Result<T>& result, const std::string& message) {
  if (message.empty()) {
    // The streamed operand is evaluated only when the expectation fails, so error() is not called
    // on a successful result.
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return;
  }
  // A failed ASSERT returns from this helper only. The calling loop goes on with its next case,
  // and the guard keeps error() below from being called on a success.
  ASSERT_FALSE(result.has_value());
  if (message.ends_with(": ")) {
    EXPECT_TRUE(result.error().message().starts_with(message)) << result.error().message();
    // The prefix alone is not enough: the message has to be longer, which proves that a cause was
    // appended after the colon.
    EXPECT_GT(result.error().message().size(), message.size());
  } else {
    EXPECT_EQ(result.error().message(), message);
  }
}

TEST(ValidateEncodedCert, ChecksBase64ThenTheFirstPemBlock) {
  testing::TestCertificateAuthority ca;
  const std::string certificate = ca.certPem();
  // Correct PEM framing and readable base64 around a body that is no certificate, so a failure
  // with it comes from the certificate check and not from the two checks before it.
  const std::string notACertificate = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string kBlockNotCertificate =
      "certificate is PEM formatted but the block does not hold a CERTIFICATE: ";
  struct Case {
    std::string name;
    std::string encoded;
    std::string message;  // empty: valid; ending in ": " a prefix
  };
  // The order of the checks shows in the messages: base64 first, then PEM, then the content of the
  // block. In the unpadded case the text has 10 + 1 = 11 characters: two full groups of four cover
  // bytes 0 to 7, and the three left over cannot end a padded text, so the error names byte 8. The
  // two cases with a pair of blocks swap their order to show that the first block alone decides.
  const std::vector<Case> cases = {
      {"a certificate", base64::encode(certificate), ""},
      {"line breaks inside the base64", wrappedBase64(certificate), ""},
      {"text before the block", base64::encode("issued by us\n" + certificate), ""},
      {"a second block is not looked at", base64::encode(certificate + notACertificate), ""},
      {"not base64", "%%%", "certificate is not base64 encoded: illegal base64 data at input byte 0"},
      {"base64 without padding", base64::encode(certificate, base64::kRawStdEncoding).substr(0, 10) + "A",
       "certificate is not base64 encoded: illegal base64 data at input byte 8"},
      {"no PEM block", base64::encode("just some text\n"), "certificate is not PEM formatted"},
      {"a private key", base64::encode(ca.keyPem()), kBlockNotCertificate},
      {"only the first block counts", base64::encode(notACertificate + certificate), kBlockNotCertificate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(ValidateEncodedCert(c.encoded), c.message);
  }
}

// GoogleTest builds a new fixture for each test, so the directory and the certificate authority
// are never shared between tests. Within a test the cases reuse the name case.yaml, so each text
// has to be written just before it is parsed.
class ParseTest : public ::testing::Test {
 protected:
  testing::TempDir dir_{"orvane-centralized"};
  testing::TestCertificateAuthority ca_;
};

TEST_F(ParseTest, ReadsTheFirstDocumentWithTheCodecsRules) {
  // The document mixes what the reader must tolerate: keys in other letter case (Kind, NAME), an
  // unknown key, a number and a timestamp where text is expected, and a cluster without a
  // certificate. The second document has another version and an empty cluster list, so reading it
  // by mistake would change the values checked below.
  const std::string path = dir_.write("config.yaml", R"(configVersion: v1
Kind: CentralizedLoginConfig
metadata:
  creationTimestamp: 2024-05-01T10:00:00Z
spec:
  qenLoginURI: https://qen.example:8443
  qenCertificateAuthorityData: )" + base64::encode(ca_.certPem()) +
                                                         R"(
  unknownKey: [1, 2]
  cluster:
  - name: prod
    server: https://prod.example:443
    certificateAuthorityData: )" + base64::encode(ca_.certPem()) +
                                                         R"(
  - NAME: 2024
    server: https://numbers.example
---
configVersion: v2
spec: {cluster: []}
)");
  auto parsed = Parse(path, client(), makeClient());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->ConfigVersion, "v1");
  EXPECT_EQ(parsed->Kind, "CentralizedLoginConfig");
  EXPECT_EQ(parsed->Metadata.CreationTimestamp, "2024-05-01T10:00:00Z");
  EXPECT_EQ(parsed->Spec.QenLoginURI, "https://qen.example:8443");
  EXPECT_EQ(parsed->Spec.QenCertificateAuthorityData, base64::encode(ca_.certPem()));
  // ASSERT rather than EXPECT, because the next lines index entries 0 and 1 and would read past
  // the end of a shorter list.
  ASSERT_EQ(parsed->Spec.Cluster.size(), 2u);
  EXPECT_EQ(parsed->Spec.Cluster[0].CertificateAuthorityData, base64::encode(ca_.certPem()));
  // The bare number 2024 arrives as text, just as the unquoted timestamp above keeps its spelling.
  EXPECT_EQ(parsed->Spec.Cluster[1].Name, "2024");
  EXPECT_EQ(parsed->Spec.Cluster[1].CertificateAuthorityData, "");

  // Numbering starts at 1 and follows the order of the document. Each entry ends in a line break,
  // so a configuration without clusters lists as an empty string.
  EXPECT_EQ(parsed->ListClusters(),
            "1. Cluster: prod Server: https://prod.example:443\n"
            "2. Cluster: 2024 Server: https://numbers.example\n");
  EXPECT_EQ(CentralizedLoginConfig{}.ListClusters(), "");
  auto prod = parsed->ReadCluster("prod");
  ASSERT_TRUE(prod.has_value());
  EXPECT_EQ(prod->Server, "https://prod.example:443");
  // Keys match in any letter case, but cluster names are values and have to match exactly.
  auto otherCase = parsed->ReadCluster("Prod");
  ASSERT_FALSE(otherCase.has_value());
  EXPECT_EQ(otherCase.error().message(), "unable to find (Prod) cluster in login config");
}

TEST_F(ParseTest, RejectsBadDocumentsAndCertificates) {
  const std::string cert = base64::encode(ca_.certPem());
  // Ends in ": ", so a case that uses it alone accepts any cause, while the malformed YAML case
  // extends it to pin the start of the cause too.
  const std::string kDeserialize = "unable to deserialize login config data with error : ";
  struct Case {
    std::string name;
    std::string document;
    std::string message;  // empty: parses; ending in ": " a prefix
  };
  std::string deep;
  // 20000 unclosed brackets: the nesting must come back as an ordinary error instead of using up
  // the stack of a recursive reader.
  for (int i = 0; i < 20000; ++i) deep += "[";
  // The first three cases mark what Parse lets through: it does not insist on the kind, treats an
  // empty certificate as none given, and accepts an empty file. In the private key case cluster
  // "a" holds a good certificate and "b" does not, so the message shows that checking goes on past
  // the first entry. The oversized text fails while the file is read, before YAML is looked at,
  // hence its different prefix.
  const std::vector<Case> cases = {
      {"a ClientConfig document", R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
spec: {name: prod, server: https://prod, authentication: [{name: a, aws: {region: r}}]}
)",
       ""},
      {"an empty cluster CA", "spec: {cluster: [{name: a, server: s, certificateAuthorityData: ''}]}", ""},
      {"an empty file", "", ""},
      {"the service CA without a PEM block",
       "spec: {qenCertificateAuthorityData: " + base64::encode("hello") + "}",
       "certificate for Qen is not valid: certificate is not PEM formatted"},
      {"a cluster CA that is a private key",
       "spec: {cluster: [{name: a, certificateAuthorityData: " + cert +
           "}, {name: b, certificateAuthorityData: " + base64::encode(ca_.keyPem()) + "}]}",
       "certificate for cluster \"b\" is not valid: certificate is PEM formatted but the block does not hold "
       "a "
       "CERTIFICATE: "},
      {"a cluster CA that is not base64", "spec: {cluster: [{name: a, certificateAuthorityData: '*'}]}",
       "certificate for cluster \"a\" is not valid: certificate is not base64 encoded: illegal base64 data "
       "at "
       "input byte 0"},
      {"malformed YAML", "spec: {cluster: [", kDeserialize + "error converting YAML to JSON: yaml: "},
      {"not a mapping", "- a\n- b\n", kDeserialize},
      {"a list where text belongs", "spec: {qenLoginURI: [a]}", kDeserialize},
      {"text where the cluster list belongs", "spec: {cluster: prod}", kDeserialize},
      {"deeply nested", "spec: {cluster: " + deep + "}", kDeserialize},
      {"larger than a file may be",
       "spec: {qenLoginURI: " + std::string(yaml_limits::kMaxTextBytes + 1, 'a') + "}",
       "unable to parse centralized login config file: unable to read local config file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectOutcome(Parse(dir_.write("case.yaml", c.document), client(), makeClient()), c.message);
  }
}

// A provider login configuration is told apart by its first document alone;
// anything that is not plainly another kind is read whole, as Parse reads it.
TEST_F(ParseTest, ParseIfCentralizedStopsAtAFirstDocumentOfAnotherKind) {
  const std::string clientConfig =
      "apiVersion: authentication.vexa.io/v2alpha1\nkind: ClientConfig\nspec: {name: a}\n";
  // The list is never closed, so reading any text with this appended fails. That makes it a probe
  // for whether the reader went past the first document.
  const std::string broken = "spec: {cluster: [\n";
  const auto parseIfCentralized = [&](const std::string& text) {
    return ParseIfCentralized(dir_.write("case.yaml", text), client(), makeClient());
  };

  // Two levels are checked: the Result succeeds although the third document is broken, and the
  // optional inside it is empty, which means another kind of configuration.
  const auto clusters = parseIfCentralized(clientConfig + "---\n" + clientConfig + "---\n" + broken);
  ASSERT_TRUE(clusters) << clusters.error().message();
  EXPECT_FALSE(clusters->has_value());
  // Parse itself still reads the whole text.
  EXPECT_FALSE(Parse(dir_.write("case.yaml", clientConfig + "---\n" + broken), client(), makeClient()));

  const auto centralized = parseIfCentralized("kind: CentralizedLoginConfig\nspec: {cluster: [{name: a}]}\n");
  ASSERT_TRUE(centralized) << centralized.error().message();
  ASSERT_TRUE(centralized->has_value());
  EXPECT_EQ((*centralized)->Spec.Cluster.size(), 1u);

  // Each of these must not count as plainly another kind: the centralized kind itself, a missing
  // kind, one that is a list, one with a binary tag, a repeated key, and a document that is no
  // mapping. Where the broken document follows, stopping early would show as a success with an
  // empty optional while Parse fails.
  const std::vector<std::string> readWhole = {
      "kind: CentralizedLoginConfig\nspec: {}\n---\n" + broken,
      "spec: {}\n---\n" + broken,
      "kind: [a]\n---\n" + broken,
      "kind: !!binary Q2VudHJhbGl6ZWRMb2dpbkNvbmZpZw==\n",
      "kind: a\nkind: b\n---\n" + broken,
      "- a\n",
      "spec: {cluster: [{name: a, certificateAuthorityData: '*'}]}\n",
  };
  for (const auto& text : readWhole) {
    SCOPED_TRACE(text);
    const auto whole = Parse(dir_.write("case.yaml", text), client(), makeClient());
    const auto parsed = parseIfCentralized(text);
    // Both calls get the same text, so they have to agree on success or failure first. After that
    // either the kinds or the complete error messages are compared.
    ASSERT_EQ(parsed.has_value(), whole.has_value());
    if (parsed) {
      ASSERT_TRUE(parsed->has_value());
      EXPECT_EQ((*parsed)->Kind, whole->Kind);
    } else {
      EXPECT_EQ(parsed.error().message(), whole.error().message());
    }
  }
}

TEST_F(ParseTest, FetchesFilesAndUrls) {
  const std::string document =
      "kind: CentralizedLoginConfig\nspec: {cluster: [{name: a, server: https://a}]}\n";
  // Signed by itself and thus by no authority in the pool, so a verified connection fails until
  // the certificate is added. The address has to be the one the server is reached by, or the host
  // name check would still fail afterwards.
  const auto self = testing::selfSignedCertificate({"127.0.0.1"});
  testing::HttpsTestServer server(self);
  // The handler holds a reference to the text, which is declared before the server and therefore
  // outlives it.
  server.routes().Get("/config", [&document](const httplib::Request&, httplib::Response& res) {
    res.set_content(document, "application/yaml");
  });
  server.start();
  const std::string url = server.url("/config");

  auto missing = Parse(dir_.file("missing.yaml"), client(), makeClient());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "unable to parse centralized login config file: unable to read local config file: open " +
                dir_.file("missing.yaml") + ": no such file or directory");
  // A scheme in capitals is no URL: the text names a local file.
  std::string capitals = url;
  capitals.replace(0, 5, "HTTPS");
  auto asFile = Parse(capitals, client(), makeClient());
  ASSERT_FALSE(asFile.has_value());
  EXPECT_EQ(asFile.error().message(),
            "unable to parse centralized login config file: unable to read local config file: open " +
                capitals + ": no such file or directory");
  // Verification is skipped so that the request gets as far as the 404. With it on, the untrusted
  // certificate would end the call earlier with another message.
  auto notFound = Parse(server.url("/absent"), client(), makeClient(), config::TlsVerification::skip);
  ASSERT_FALSE(notFound.has_value());
  EXPECT_EQ(notFound.error().message(),
            "unable to parse centralized login config file: get request to config URL (" +
                server.url("/absent") + ") got abnormal status code 404");

  auto refused = Parse(url, client(), makeClient());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with(
      "unable to parse centralized login config file: unsuccessful get request to config URL (" + url +
      ") with error: "))
      << refused.error().message();
  auto skipped = Parse(url, client(), makeClient(), config::TlsVerification::skip);
  ASSERT_TRUE(skipped.has_value()) << skipped.error().message();
  EXPECT_EQ(skipped->ListClusters(), "1. Cluster: a Server: https://a\n");

  // The trust pool is the process's own and only grows: this certificate is
  // fresh, so no other test trusts it before this point.
  ASSERT_TRUE(AddCertToTrustedRoot(self.certPem, "Qen-certificate").has_value());
  // The arguments are those of the refused call above, so the added certificate is what makes the
  // difference.
  auto trusted = Parse(url, client(), makeClient());
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
  EXPECT_EQ(trusted->Kind, "CentralizedLoginConfig");
}

TEST(AddCertToTrustedRoot, NeedsACertificateUnlessEmpty) {
  // Empty text means no certificate was configured and is accepted. Text that yields no
  // certificate is an error, whether it lacks a PEM block or holds a bad one, and the second
  // argument appears in the message.
  EXPECT_TRUE(AddCertToTrustedRoot("", "Qen-certificate").has_value());
  for (const std::string pem :
       {"no certificate here\n", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    SCOPED_TRACE(pem);
    auto added = AddCertToTrustedRoot(pem, "Qen-certificate");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message(), "could not append Qen-certificate CA certificate to certificate pool");
  }
}

}  // namespace
}  // namespace orvane::identity
