/*
 * Brings up a Node.js identity service over HTTPS for a test suite and drives it through its
 * control routes. The constructor issues a certificate from a fresh test CA, writes it and its key
 * to a temporary directory, starts the script with their paths in its environment, and builds a
 * client that trusts that CA. Later calls go through control(), which turns a failed call into a
 * test failure and a null answer.
 */
#include "support/identity_service_peer.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>

#include "platform/base64.hpp"
#include "support/process.hpp"

namespace orvane::identity::test_support {
namespace {

// Hashes the DER form of the certificate's whole public key structure, algorithm identifier
// included, not just the key bits. Gives "" when the certificate cannot be read or encoded.
std::string publicKeyHash(const std::string& certPem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  if (!cert) return "";
  // A null pointer makes OpenSSL allocate the buffer, which is why it is released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  if (length <= 0) return "";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

IdentityServicePeer::IdentityServicePeer() : ca_("identity service test CA") {
  const testing::CertifiedKey server = ca_.issue({"127.0.0.1"});
  serverKeyHash_ = publicKeyHash(server.certPem);
  // Each temporary stream closes at the end of its statement, so both files are complete before
  // the service starts and reads them.
  std::ofstream(dir_.path() / "cert.pem") << server.certPem;
  std::ofstream(dir_.path() / "key.pem") << server.keyPem;
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  const std::string script =
      std::string(source != nullptr ? source : ".") + "/tests/peers/identity_service.js";
  peer_ = std::make_unique<testing::PeerProcess>(
      "node", std::vector<std::string>{script},
      testing::environmentWith({{"CERT_FILE", (dir_.path() / "cert.pem").string()},
                                {"KEY_FILE", (dir_.path() / "key.pem").string()},
                                {"SA_TOKEN", kServiceAccountToken},
                                {"AWS_ACCESS_KEY_ID", kAccessKeyId},
                                {"AWS_SECRET_ACCESS_KEY", kSecretAccessKey},
                                {"AWS_SESSION_TOKEN", ""}}));
  http::ClientOptions options;
  options.trust = http::TrustMode::caBundleOnly;
  options.caBundlePem = ca_.certPem();
  client_ = http::makeClient(options);
}

nlohmann::json IdentityServicePeer::control(const std::string& name, const nlohmann::json& body) {
  http::Request request;
  request.method = "POST";
  request.url = baseURL() + "/__control/" + name;
  request.body = body.dump();
  auto response = client_->send(request);
  if (!response || response->statusCode != 200) {
    ADD_FAILURE() << "control " << name
                  << " failed: " << (response ? response->body : response.error().message());
    return nullptr;
  }
  // With exceptions off, an answer that is not JSON becomes a discarded value instead of throwing.
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::string IdentityServicePeer::loginToken(const std::string& user, bool admin) {
  const nlohmann::json answer = control("issue", {{"user", user}, {"admin", admin}});
  // Both a null and a discarded answer fail is_object(), so a failed call gives "" here.
  return answer.is_object() ? answer.value("login_token", "") : "";
}

}  // namespace orvane::identity::test_support
