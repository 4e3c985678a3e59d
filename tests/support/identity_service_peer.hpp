// The stand-in identity service of tests/peers (identity_service.js), started
// for a test suite over HTTPS with a test CA of its own, and the calls to its
// control routes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/http_client.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::identity::test_support {

class IdentityServicePeer {
 public:
  static constexpr const char* kServiceAccountToken = "sa-token-for-tests";
  static constexpr const char* kAccessKeyId = "AKIDIDENTITYTEST";
  static constexpr const char* kSecretAccessKey = "identity-test-secret";

  // Starts the service; throws std::runtime_error when it cannot.
  IdentityServicePeer();

  // "https://127.0.0.1:PORT".
  const std::string& baseURL() const { return peer_->firstLine(); }
  const testing::TestCertificateAuthority& ca() const { return ca_; }
  // The base64 SHA-256 of the server certificate's public key (for a
  // browser told to trust that key).
  const std::string& serverKeyHash() const { return serverKeyHash_; }
  // A client that trusts the service's CA only.
  http::Client& client() { return *client_; }

  // POSTs `body` to the control route `name` and returns its JSON answer
  // (null, with a test failure, when the call fails).
  nlohmann::json control(const std::string& name, const nlohmann::json& body = nlohmann::json::object());
  // A new login token for `user`.
  std::string loginToken(const std::string& user, bool admin);
  // The requests logged since the last reset.
  nlohmann::json log() { return control("log"); }

 private:
  testing::TestCertificateAuthority ca_;
  testing::TempDir dir_;
  std::unique_ptr<testing::PeerProcess> peer_;
  std::unique_ptr<http::Client> client_;
  std::string serverKeyHash_;
};

// A test suite that shares one stand-in service, reset before each test.
class IdentityServiceSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new IdentityServicePeer(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->control("reset"); }

  static inline IdentityServicePeer* service_ = nullptr;
};

}  // namespace orvane::identity::test_support
