// SSL_CERT_FILE and SSL_CERT_DIR through the built program: the authorities
// they name (a file, and directories searched as OpenSSL searches them) are
// trusted instead of the system's by every client, also by
// "login --server" when no other authority was added first (it used to
// ignore them then).
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/built_program.hpp"
#include "support/https_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// "HASH.0": the name OpenSSL looks for in a certificate directory.
std::string subjectHashName(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                               &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
  EXPECT_TRUE(certificate);
  if (!certificate) return "unreadable";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate.get()));
  return name;
}

TEST(SslCertEnvironment, NamedAuthoritiesAreTrustedInsteadOfTheSystems) {
  const testing::TempDir temp("orvane-ssl-cert");
  const fs::path dir = temp.path();
  const testing::TestCertificateAuthority authority("cluster CA");
  const testing::TestCertificateAuthority other("other CA");
  testing::HttpsTestServer server(authority.issue({"127.0.0.1"}));
  // An answer that is no JSON: reaching it shows the connection was trusted,
  // and its escape sequence must reach the terminal escaped.
  server.routes().Get("/.well-known/configuration", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("not JSON \x1b]0;owned\x07", "text/plain");
  });
  server.start();

  const std::string caFile = temp.write("ca.pem", authority.certPem());
  const std::string otherFile = temp.write("other.pem", other.certPem());
  const std::string emptyFile = temp.write("empty.pem", "");
  // Directories as "openssl rehash" leaves them: each certificate under its subject hash.
  temp.write("certs/a-readme.txt", "not a certificate\n");
  temp.write("certs/" + subjectHashName(authority.certPem()), authority.certPem());
  temp.write("certs-other/" + subjectHashName(other.certPem()), other.certPem());
  temp.write("certs-unhashed/cluster.pem", authority.certPem());
  const std::string unhashed = (dir / "certs-unhashed").string();
  const std::string certs = (dir / "certs").string();
  const std::string otherCerts = (dir / "certs-other").string();
  const std::string reached = R"(unable to parse server's response not JSON \x1b]0;owned\a)";
  const std::string untrusted = "SSL certificate problem";
  const std::string server127 = "127.0.0.1:" + std::to_string(server.port());

  const struct {
    std::string name;
    std::vector<std::string> variables;
    std::vector<std::string> extraArgs;
    std::string want;
  } cases[] = {
      {"neither variable: the system's authorities", {}, {}, untrusted},
      {"SSL_CERT_FILE", {"SSL_CERT_FILE=" + caFile}, {}, reached},
      {"SSL_CERT_FILE of another authority", {"SSL_CERT_FILE=" + otherFile}, {}, untrusted},
      {"SSL_CERT_DIR", {"SSL_CERT_DIR=" + certs}, {}, reached},
      {"SSL_CERT_DIR of several directories", {"SSL_CERT_DIR=" + otherCerts + ":" + certs}, {}, reached},
      {"both variables", {"SSL_CERT_FILE=" + otherFile, "SSL_CERT_DIR=" + certs}, {}, reached},
      {"SSL_CERT_DIR without hashed names", {"SSL_CERT_DIR=" + unhashed}, {}, untrusted},
      {"SSL_CERT_DIR with an authority added by --login-config-cert",
       {"SSL_CERT_DIR=" + certs},
       {"--login-config-cert", otherFile},
       reached},
      {"SSL_CERT_FILE with an authority added by --login-config-cert",
       {"SSL_CERT_FILE=" + caFile},
       {"--login-config-cert", otherFile},
       reached},
      {"SSL_CERT_FILE without certificates",
       {"SSL_CERT_FILE=" + emptyFile},
       {},
       "no certificate authorities in SSL_CERT_FILE (" + emptyFile + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto environment = testing::isolatedEnvironment(dir, dir.string(), (dir / "kubeconfig").string(),
                                                          "/usr/bin:/bin", c.variables);
    std::vector<std::string> args = {"login", "--server", server127};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = testing::runIn(dir, environment, testing::builtProgram(), args);
    EXPECT_NE(result.exitStatus, 0);
    const std::string said = result.out + result.err;
    EXPECT_NE(said.find(c.want), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "a raw escape character reached the terminal";
    if (c.want == untrusted) {
      EXPECT_EQ(said.find("unable to parse server's response"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace orvane
