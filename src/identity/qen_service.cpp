/*
 * Binds one login URI and one environment to the free functions that carry out the flows. The
 * methods keep no state between calls: they pass on the environment's HTTP client, the login URI
 * and the caller's params, and return the result as it came. The browser login differs in that it
 * receives the whole environment. NewQenService parses the URI and registers an optional CA before
 * it builds the object.
 */
#include "identity/qen_service.hpp"

#include "identity/admin_sessions.hpp"
#include "identity/centralized_config.hpp"
#include "identity/rc_token.hpp"
#include "identity/token_exchange_flow.hpp"
#include "identity/token_revocation_flow.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

QenService::QenService(url::URL loginURI, AuthorizationCodeFlowEnvironment environment)
    : LoginURI(std::move(loginURI)), environment_(std::move(environment)) {}

Result<std::optional<TokenRecord>> QenService::AuthorizationCodeFlow(
    const AuthorizationCodeFlowParams& params) {
  // This object's LoginURI is not passed along; the flow gets the one in `params`, so the caller
  // has to fill it in.
  return authorizationCodeFlow(params, environment_);
}

Result<DeferRCTokenFlowResponse> QenService::DeferRCToken(const DeferRCTokenFlowParams& params) {
  // The environment must hold an HTTP client, as it is dereferenced here and in the methods below.
  return deferRCToken(*environment_.client, LoginURI, params);
}

Result<AdminInitiatedListSessionsResponse> QenService::ListUserSessions(
    const AdminInitiatedListSessionsParams& params) {
  return listUserSessions(*environment_.client, LoginURI, params);
}

Result<AdminInitiatedSessionRevocationResponse> QenService::RevokeUserSessions(
    const AdminInitiatedSessionRevocationParams& params) {
  return revokeUserSessions(*environment_.client, LoginURI, params);
}

Result<TokenExchangeResponse> QenService::TokenExchangeFlow(const TokenExchangeFlowParams& params) {
  return tokenExchangeFlow(*environment_.client, LoginURI, params);
}

Result<void> QenService::TokenRevocationFlow(const TokenRevocationParams& params) {
  return tokenRevocationFlow(*environment_.client, LoginURI, params);
}

Result<UndeferRCTokenFlowResponse> QenService::UndeferRCToken(const UndeferRCTokenFlowParams& params) {
  return undeferRCToken(*environment_.client, LoginURI, params);
}

Result<std::unique_ptr<QenService>> NewQenService(const std::string& loginURI,
                                                  const std::string& caCertificate,
                                                  AuthorizationCodeFlowEnvironment environment) {
  auto parsed = url::parseRequestURI(loginURI);
  if (!parsed) return fail(errorf("unable to parse Qen login URI (%s): %v", loginURI, parsed.error()));
  // An empty string means no extra CA and leaves the trust pool alone. The URI is parsed first, so
  // a malformed one fails before anything process-wide has changed.
  if (!caCertificate.empty()) {
    auto pem = base64::decode(caCertificate);
    if (!pem) {
      return fail(
          errorf("unable to add Qen cluster CA as TLS certificate is not base64 encoded: %w", pem.error()));
    }
    // Takes the decoded PEM text, not the base64 form from the configuration.
    if (auto added = AddCertToTrustedRoot(*pem, "Qen-certificate"); !added)
      return fail(errorf("unable to add Qen cluster CA cert to system cert pool: %v", added.error()));
  }
  return std::make_unique<QenService>(std::move(*parsed), std::move(environment));
}

}  // namespace orvane::identity
