// The identity service as the client facade uses it: one object per login
// URI that reaches the service's endpoints through the HTTP client of its
// environment.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "identity/authorization_code_flow.hpp"
#include "identity/token_acquirer.hpp"
#include "platform/url.hpp"

namespace orvane::identity {

class QenService final : public TokenAcquirer {
 public:
  // `environment` supplies the HTTP client, browser, clock and the rest.
  QenService(url::URL loginURI, AuthorizationCodeFlowEnvironment environment);

  Result<std::optional<TokenRecord>> AuthorizationCodeFlow(
      const AuthorizationCodeFlowParams& params) override;
  Result<DeferRCTokenFlowResponse> DeferRCToken(const DeferRCTokenFlowParams& params) override;
  Result<AdminInitiatedListSessionsResponse> ListUserSessions(
      const AdminInitiatedListSessionsParams& params) override;
  Result<AdminInitiatedSessionRevocationResponse> RevokeUserSessions(
      const AdminInitiatedSessionRevocationParams& params) override;
  Result<TokenExchangeResponse> TokenExchangeFlow(const TokenExchangeFlowParams& params) override;
  Result<void> TokenRevocationFlow(const TokenRevocationParams& params) override;
  Result<UndeferRCTokenFlowResponse> UndeferRCToken(const UndeferRCTokenFlowParams& params) override;

  // The identity service's login URI; every endpoint is derived from it.
  const url::URL LoginURI;

 private:
  AuthorizationCodeFlowEnvironment environment_;
};

// A service for the login URI `loginURI` (an absolute URL or an absolute
// path). A non-empty `caCertificate` (base64 text of a PEM bundle) is added to
// the process-wide trust pool of the HTTP client, labelled
// "Qen-certificate", for the rest of the process. Fails with "unable to parse
// Qen login URI (%s): %v", "unable to add Qen cluster CA as TLS certificate is
// not base64 encoded: %w" or "unable to add Qen cluster CA cert to system cert
// pool: %v".
Result<std::unique_ptr<QenService>> NewQenService(const std::string& loginURI,
                                                  const std::string& caCertificate,
                                                  AuthorizationCodeFlowEnvironment environment);

}  // namespace orvane::identity
