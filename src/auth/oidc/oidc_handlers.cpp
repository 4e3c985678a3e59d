/*
 * Answers the two browser requests of a login. The set-up discovers the provider once and packs
 * the config, state, nonce, optional PKCE record and clients into one session that both handlers
 * share. The login handler puts state, nonce and code challenge into the redirect; the callback
 * handler then checks the same state, sends the matching code verifier and has the nonce compared,
 * so both handlers must come from one set-up call. The callback ends each path with an answer to
 * the browser and an offered result, while the login handler offers a result only on failure.
 */
#include "auth/oidc/oidc_handlers.hpp"

#include <optional>

#include "auth/oidc/login_helpers.hpp"
#include "auth/oidc/provider_clients.hpp"
#include "auth/oidc/signed_in.hpp"
#include "platform/format.hpp"
#include "platform/oidc/id_token_verifier.hpp"
#include "platform/oidc/oauth2_client.hpp"
#include "platform/oidc/pkce.hpp"

namespace orvane::auth::oidc {

namespace {

// What both handlers share; nothing in it changes after set-up.
struct LoginSession {
  // A copy, so the handlers do not depend on the caller's config staying alive.
  OIDCConfig config;
  std::string state;
  std::string nonce;
  std::optional<orvane::oidc::codeChallengeRecord> pkce;  // none: the provider takes no S256 challenge
  std::shared_ptr<LoginResult> result;
  // Not owned: the logger must outlive the handlers.
  Logger* logger;
  std::unique_ptr<orvane::oidc::OAuth2Client> oauth2;
  std::unique_ptr<orvane::oidc::IDTokenVerifier> verifier;
};

// The browser gets the fixed text, while the detailed error goes to the waiting login. The answer
// is filled in before the offer, because an offered outcome lets the login end and the server shut
// down.
void failLogin(const LoginSession& session, loopback::ServerResponse& response, int status, const char* text,
               Error error) {
  response.text(status, text);
  session.result->offer(fail(std::move(error)));
}

void handleLogin(const LoginSession& session, loopback::ServerResponse& response) {
  // The provider copies the nonce into the ID token, which ties the token checked in the callback
  // to this request.
  url::Values extra{{"nonce", {session.nonce}}};
  if (session.pkce) {
    extra["code_challenge"] = {session.pkce->codeChallenge};
    extra["code_challenge_method"] = {session.pkce->codeChallengeMethod};
  }
  const std::string authURL = session.oauth2->authCodeURL(session.state, extra);
  auto parsed = url::parse(authURL);
  if (!parsed) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("failed to parse OAuth2 Authorization URL: %v", parsed.error()));
    return;
  }
  // The query is decoded, extended and encoded again as a whole, so the configured extra
  // parameters join those that authCodeURL already put there.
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
  // Gives null for an absent key, but a pointer to an empty string for "state=", which then fails
  // the comparison below. The pointer refers into `query`.
  const auto first = [&query](const char* key) -> const std::string* {
    const auto found = query.values.find(key);
    return found == query.values.end() || found->second.empty() ? nullptr : &found->second.front();
  };
  const std::string* state = first("state");
  if (state == nullptr) {
    failLogin(session, response, 400, kAuthUnsuccessful, Error("response parameter 'state' is missing"));
    return;
  }
  // Compared before the code is used, so an answer that belongs to another login does not reach
  // the token endpoint.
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
  url::Values verifier;
  // The provider hashes this value and compares it with the challenge sent by the login handler.
  // Without PKCE the map stays empty.
  if (session.pkce) verifier["code_verifier"] = {session.pkce->codeVerifier};
  auto token = session.oauth2->exchange(*code, verifier);
  if (!token) {
    failLogin(session, response, 500, kAuthUnsuccessful,
              errorf("failed to exchange code for token: %v", token.error()));
    return;
  }
  auto rawIDToken = verifiedIDToken(*token, *session.verifier, &session.nonce);
  if (!rawIDToken) {
    failLogin(session, response, 500, kAuthUnsuccessful, rawIDToken.error());
    return;
  }
  // Tells two failures apart: entries rejected by a dry run's validation count as an unsuccessful
  // login, while a kubeconfig that could not be written gets the text that the sign-in itself
  // worked.
  bool rejected = false;
  if (auto saved = saveSignIn(session.config, *rawIDToken, *token, &rejected); !saved) {
    failLogin(session, response, 500, rejected ? kAuthUnsuccessful : kAuthSuccessfulThenError, saved.error());
    return;
  }
  response.text(200, kAuthSuccessful);
  session.logger->println("OIDC Authentication successful.");
  // Offered last, so the answer and the log line are in place before the waiting login can go on.
  session.result->offer(ok());
}

}  // namespace

Result<OIDCHandlers> setUpOIDCClient(const OIDCConfig& config, const std::string& state,
                                     const std::string& nonce, std::shared_ptr<LoginResult> result,
                                     const OIDCLoginEnvironment& environment) {
  TRY_ASSIGN(ProviderClients provider, connectProvider(config, environment));
  // Both handlers hold this pointer, so the session lives until the last of them is gone.
  auto session = std::make_shared<LoginSession>();
  session->config = config;
  session->state = state;
  session->nonce = nonce;
  session->result = std::move(result);
  session->logger = environment.logger;
  // The setting alone is enough; otherwise the provider must list S256. If the random source
  // fails, set-up stops instead of going on without PKCE.
  if (config.AlwaysPKCE || provider.metadata.supportsCodeChallengeS256()) {
    auto pkce = orvane::oidc::newCodeChallengeRecord(*environment.random);
    if (!pkce) return fail(pkce.error());
    session->pkce = std::move(*pkce);
  }
  // Only the two clients are moved out; the metadata stays in `provider` and is read below.
  session->verifier = std::move(provider.verifier);
  session->oauth2 = std::move(provider.oauth2);

  OIDCHandlers handlers;
  handlers.offersDeviceCode = !provider.metadata.deviceAuthorizationEndpoint.empty();
  handlers.login = [session](const loopback::ServerRequest&, loopback::ServerResponse& response) {
    handleLogin(*session, response);
  };
  handlers.callback = [session](const loopback::ServerRequest& request, loopback::ServerResponse& response) {
    handleCallback(*session, request, response);
  };
  return handlers;
}

}  // namespace orvane::auth::oidc
