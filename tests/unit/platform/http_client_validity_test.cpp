// A server certificate outside its validity period: the failure's hint says
// when the period ended (or begins) and that a wrong clock gives the same
// failure; the hint of an untrusted certificate stays about authorities.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "platform/http_client.hpp"
#include "support/https_test_server.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::http {
namespace {

using orvane::testing::HttpsTestServer;
using orvane::testing::TestCertificateAuthority;
using std::chrono::hours;

// The certificate's notBefore or notAfter as OpenSSL prints it, rewritten as
// "YYYY-MM-DD hh:mm:ss UTC".
std::string boundaryOf(const std::string& certPem, bool end) {
  // The BIO reads certPem in place, without a copy, so the string has to outlive it; each OpenSSL
  // object in this function is freed by its own deleter on return.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  // The get0 accessors lend a pointer that still belongs to cert, so it is not freed here and cert
  // must be alive while it prints.
  ASN1_TIME_print(out.get(), end ? X509_get0_notAfter(cert.get()) : X509_get0_notBefore(cert.get()));
  char* printed = nullptr;
  // The text lies in the buffer of out without a terminating NUL, so its length is taken along and
  // it is copied into a string before parsing.
  const long length = BIO_get_mem_data(out.get(), &printed);
  const std::string text(printed, static_cast<std::size_t>(length));  // "Dec 15 09:00:00 2026 GMT"
  // strptime and strftime only rearrange the fields, with no zone conversion: "Dec 15 09:00:00
  // 2026 GMT" becomes "2026-12-15 09:00:00 UTC", 23 characters that fit the buffer with their NUL.
  std::tm parts{};
  if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts) == nullptr) return "unreadable " + text;
  char formatted[32];
  std::strftime(formatted, sizeof formatted, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return formatted;
}

// A started server presenting `identity` that answers "/" with "ok".
std::unique_ptr<HttpsTestServer> serveOk(const orvane::testing::CertifiedKey& identity) {
  auto server = std::make_unique<HttpsTestServer>(identity);
  // The route is in place before start, so no request can arrive ahead of it.
  server->routes().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server->start();
  return server;
}

// A GET of `url` trusting only `authorityPem`.
Result<Response> getTrusting(const std::string& authorityPem, const std::string& url) {
  ClientOptions options;
  options.trust = TrustMode::caBundleOnly;
  options.caBundlePem = authorityPem;
  return makeClient(options)->send({"GET", url, {}, {}});
}

TEST(HttpClientValidity, HintSaysWhenTheCertificateStopsOrStartsBeingValid) {
  const TestCertificateAuthority authority;
  const struct {
    std::string name;
    orvane::testing::Validity validity;
    // The "%s" stands for the port, which is known only once the server of that case runs.
    std::string expected;  // with the boundary appended
    bool end;
  } cases[] = {
      {"expired two hours ago", {hours(-48), hours(-2)}, "The certificate of 127.0.0.1:%s expired at ", true},
      {"valid from in three hours",
       {hours(3), hours(48)},
       "The certificate of 127.0.0.1:%s is not valid before ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The identity is kept because the expected time is read back from this very certificate;
    // computing it again from the current time could be a second off.
    const auto identity = authority.issue({"127.0.0.1"}, c.validity);
    const auto server = serveOk(identity);
    const auto response = getTrusting(authority.certPem(), server->url("/"));
    ASSERT_FALSE(response.has_value());
    EXPECT_TRUE(isError(response.error(), ErrUntrustedCertificate())) << response.error().message();
    std::string expected = c.expected + boundaryOf(identity.certPem, c.end);
    expected.replace(expected.find("%s"), 2, std::to_string(server->port()));
    const std::string& hint = response.error().hint();
    EXPECT_NE(hint.find(expected +
                        ", or this machine's clock is wrong (a clock off by hours gives the same failure"),
              std::string::npos)
        << hint;
  }
}

TEST(HttpClientValidity, UntrustedCertificateWithinItsPeriodKeepsTheAuthorityHint) {
  const TestCertificateAuthority authority;
  const TestCertificateAuthority stranger("stranger CA");
  const auto server = serveOk(authority.issue({"127.0.0.1"}));
  const auto response = getTrusting(stranger.certPem(), server->url("/"));
  ASSERT_FALSE(response.has_value());
  EXPECT_NE(response.error().hint().find("not signed by an authority this machine trusts"), std::string::npos)
      << response.error().hint();
  // A clock remark here would mislead, since correcting the clock cannot make an unknown authority
  // trusted.
  EXPECT_EQ(response.error().hint().find("clock"), std::string::npos) << response.error().hint();
}

}  // namespace
}  // namespace orvane::http
