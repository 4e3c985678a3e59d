#include "auth/oidc/oidc_handlers.hpp"

#include "auth/oidc/login_helpers.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"
#include "platform/oidc/discovery.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "platform/oidc/oauth2_client.hpp"

namespace orvane::auth::oidc {

const std::vector<std::string> kSupportedSigningAlgorithms{"RS256", "RS384", "RS512", "PS256", "PS384",
                                                           "PS512", "ES256", "ES384", "ES512"};

namespace {

// What both handlers share; nothing in it changes after set-up.
struct LoginSession {
  OIDCConfig config;
  std::string state;
  std::string nonce;
  std::shared_ptr<LoginResult> result;
  Logger* logger;
  std::unique_ptr<orvane::oidc::OAuth2Client> oauth2;
  std::unique_ptr<orvane::oidc::IDTokenVerifier> verifier;
};

void failLogin(const LoginSession& session, loopback::ServerResponse& response, int status, const char* text,
               Error error) {
  response.text(status, text);
  session.result->offer(fail(std::move(error)));
}

credentials::OAuth2Token toOutToken(const orvane::oidc::Token& token) {
  credentials::OAuth2Token out;
  out.AccessToken = token.accessToken;
  out.RefreshToken = token.refreshToken;
  if (token.expiry != std::chrono::system_clock::time_point{}) out.Expiry = token.expiry;
  out.Extra = token.raw;
  return out;
}

void handleLogin(const LoginSession& session, loopback::ServerResponse& response) {
  const std::string authURL = session.oauth2->authCodeURL(session.state, {{"nonce", {session.nonce}}});
  auto parsed = url::parse(authURL);
  if (!parsed) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("failed to parse OAuth2 Authorization URL: %v", parsed.error()));
    return;
  }
  url::Values query = url::parseQuery(parsed->rawQuery).values;
  addParamsToQuery(query, session.config.ExtraParams);
  parsed->rawQuery = url::encodeQuery(query);
  response.redirect(parsed->toString(), 302);
}

void handleCallback(const LoginSession& session, const loopback::ServerRequest& request,
                    loopback::ServerResponse& response) {
  const url::ParsedQuery query = url::parseQuery(request.rawQuery);
  if (query.error) {
    failLogin(session, response, 400, kAuthUnsuccessful,
              errorf("unable to parse query parameters: %v", *query.error));
    return;
  }
  const auto first = [&query](const char* key) -> const std::string* {
    const auto found = query.values.find(key);
    return found == query.values.end() || found->second.empty() ? nullptr : &found->second.front();
  };
  const std::string* state = first("state");
  if (state == nullptr) {
    failLogin(session, response, 400, kAuthUnsuccessful, Error("response parameter 'state' is missing"));
    return;
  }
  if (*state != session.state) {
    failLogin(session, response, 400, kAuthUnsuccessful,
              Error("response parameter 'state' did not match the expected value"));
    return;
  }
  const std::string* code = first("code");
  if (code == nullptr) {
    failLogin(session, response, 400, kAuthUnsuccessful, Error("response parameter 'code' is missing"));
    return;
  }
  auto token = session.oauth2->exchange(*code);
  if (!token) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("failed to exchange code for token: %v", token.error()));
    return;
  }
  const nlohmann::json idTokenField = token->extra("id_token");
  if (!idTokenField.is_string() || idTokenField.get<std::string>().empty()) {
    failLogin(session, response, 500, kAuthUnsuccessful, Error("no id_token field in oauth2 token"));
    return;
  }
  const std::string rawIDToken = idTokenField.get<std::string>();
  auto idToken = session.verifier->verify(rawIDToken);
  if (!idToken) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("failed to verify ID token: %v", idToken.error()));
    return;
  }
  if (idToken->nonce != session.nonce) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("invalid ID token nonce: got %q, want %q", idToken->nonce, session.nonce));
    return;
  }

  const OIDCConfig& config = session.config;
  credentials::OIDCOutConfig out{credentials::loginTarget(config)};
  out.CommandName = config.CommandName;
  out.CommandArgs = config.CommandArgs;
  out.ClientID = config.ClientID;
  out.ClientSecret = config.ClientSecret;
  out.EnableAccessToken = config.EnableAccessToken;
  out.IssuerURL = config.IssuerURL;
  out.RawIDToken = rawIDToken;
  out.OAuth2Token = toOutToken(*token);
  out.IDPCACert = config.IDPCACert;
  if (config.DryRun) {
    if (auto valid = credentials::ValidateOutConfig(out); !valid) {
      failLogin(session, response, 500, kAuthUnsuccessful, errorf("Invalid OIDC config: %v", valid.error()));
      return;
    }
  }
  // In a dry run this prints the entries instead of writing them.
  if (auto written = credentials::ModifyOIDCKubeConfig(out); !written) {
    failLogin(session, response, 500, kAuthSuccessfulThenError,
              errorf("failed to generate kubeconfig file: %v", written.error()));
    return;
  }
  response.text(200, kAuthSuccessful);
  session.logger->println("OIDC Authentication successful.");
  session.result->offer(ok());
}

}  // namespace

Result<OIDCHandlers> setUpOIDCClient(const OIDCConfig& config, const std::string& state,
                                     const std::string& nonce, std::shared_ptr<LoginResult> result,
                                     const OIDCLoginEnvironment& environment) {
  auto provider = orvane::oidc::newProvider(*environment.httpClient, config.IssuerURL);
  if (!provider) {
    auto err = errorf("unable to set up new provider: %v", provider.error());
    if (isError(provider.error(), http::ErrUntrustedCertificate())) {
      err = err.withHint(
          "The identity provider's certificate is not trusted here. If the issuer URL is right, add the "
          "provider's certificate authority to the login configuration (certificateAuthorityData of the oidc "
          "section, base64 of the PEM) or to the system's trust store.");
    }
    return fail(err);
  }

  auto session = std::make_shared<LoginSession>();
  session->config = config;
  session->state = state;
  session->nonce = nonce;
  session->result = std::move(result);
  session->logger = environment.logger;
  session->verifier = std::make_unique<orvane::oidc::IDTokenVerifier>(
      provider->metadata.issuer, provider->keys,
      orvane::oidc::VerifierConfig{config.ClientID, kSupportedSigningAlgorithms}, *environment.clock);
  session->oauth2 = std::make_unique<orvane::oidc::OAuth2Client>(
      orvane::oidc::OAuth2Config{config.ClientID, config.ClientSecret,
                                 provider->metadata.authorizationEndpoint, provider->metadata.tokenEndpoint,
                                 config.KubectlRedirectURI, requestedScopes(config.Scopes)},
      *environment.httpClient, *environment.clock);

  OIDCHandlers handlers;
  handlers.login = [session](const loopback::ServerRequest&, loopback::ServerResponse& response) {
    handleLogin(*session, response);
  };
  handlers.callback = [session](const loopback::ServerRequest& request, loopback::ServerResponse& response) {
    handleCallback(*session, request, response);
  };
  return handlers;
}

}  // namespace orvane::auth::oidc
