#include "unit/identity/identity_service_peer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/process.hpp"

namespace orvane::identity::test_support {

IdentityServicePeer::IdentityServicePeer() : ca_("identity service test CA") {
  const testing::CertifiedKey server = ca_.issue({"127.0.0.1"});
  // Each temporary stream is flushed and closed at the end of its statement, so both files are
  // complete before the process starts.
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
    // ADD_FAILURE does not stop the test, so callers must cope with the null returned here.
    ADD_FAILURE() << "control " << name
                  << " failed: " << (response ? response->body : response.error().message());
    return nullptr;
  }
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::string IdentityServicePeer::loginToken(const std::string& user, bool admin) {
  const nlohmann::json answer = control("issue", {{"user", user}, {"admin", admin}});
  // value() throws on anything but an object, hence the check.
  return answer.is_object() ? answer.value("login_token", "") : "";
}

}  // namespace orvane::identity::test_support
