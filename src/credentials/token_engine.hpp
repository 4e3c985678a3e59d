// The OIDC token engine behind `token --type=oidc`: answers kubectl with the
// ID token (or the combo token of ID and access token) while it is good, and
// otherwise refreshes the tokens at the provider with the OAuth 2.0 refresh
// grant and writes them back into the kubeconfig user entry, so that the next
// call starts from them.
//
// A good token is answered from the flags alone: no discovery, no kubeconfig
// read, no TLS set-up. A refresh is single-flight across processes: the
// kubeconfig user entry is locked around check, refresh and rewrite, and a
// process that finds the entry already refreshed by another continues from
// the entry's tokens instead of spending its own stale refresh token.
#pragma once

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>

#include "credentials/exec_credential.hpp"
#include "credentials/oidc_token.hpp"
#include "credentials/token_answer.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/oidc/oauth2_client.hpp"

namespace orvane::credentials {

// What the engine needs from outside; the command fills in the clock and the
// HTTP client from the process's environment. Everything but the clock and
// the variables is touched only when a refresh is due.
struct TokenEngineEnvironment {
  const Clock* clock = nullptr;
  // The client for discovery and refresh requests, asked for only when needed.
  std::function<http::Client&()> httpClient;
  oidc::AuthStyleCache* authStyles = &oidc::processAuthStyleCache();
  // Adds a base64 PEM CA to the trust of httpClient(); the label names it in
  // messages. Unset: a non-empty CA fails the refresh.
  std::function<Result<void>(const std::string& certificate, const std::string& label)> addCertToTrustedRoot;
  // The variables that carry the secret flags the entry does not pass as arguments.
  VariableLookup variables = processVariable;
  // How long a refresh waits for another process's refresh of the same entry.
  std::chrono::milliseconds refreshLockWait{30'000};
  // Where the user is told about tokens kept because they could not be written back.
  std::ostream* warnings = &std::cerr;
};

// Hands out a token: the held one while it is good, else a refreshed one.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<oidc::Token> token() = 0;
};

// Makes the token source for a call, given the expiry to hold the tokens to.
using TokenSourceFactory = std::function<Result<std::unique_ptr<TokenSource>>(
    std::chrono::sys_seconds heldExpiry, const tokenOIDCConfig& config)>;

// Discovers the provider's endpoints from config.issuerURI ("error creating
// provider object for issuer %q: %v") and returns a source over the held
// tokens of `config` (access token, refresh token, "id_token"), held good
// while the access token is set and `clock` is not later than heldExpiry
// minus 10 seconds; after that it runs the refresh grant with the client's
// credentials (HTTP Basic first, then the form, remembered in `authStyles`).
// A refresh answer without a refresh token keeps the held one.
Result<std::unique_ptr<TokenSource>> createTokenSource(http::Client& client, const Clock& clock,
                                                       oidc::AuthStyleCache& authStyles,
                                                       std::chrono::sys_seconds heldExpiry,
                                                       const tokenOIDCConfig& config);

// The ExecCredential status for `config`: the ID token (combo mode: the combo
// token) and its expiry, refreshing through `factory` when fewer than 60
// seconds remain (70 in combo mode), and then rewriting the user entry. The
// new tokens are kept (see kept_tokens) from the moment they arrive until the
// entry holds them; when the rewrite fails (or the process is killed first),
// the fresh credential is answered all the same and the next call of the
// entry takes the kept tokens up, in preference to the entry's, and writes
// them back.
Result<ExecCredentialStatus> generateOIDCExecCredentialStatus(const TokenSourceFactory& factory,
                                                              const tokenOIDCConfig& config,
                                                              const TokenEngineEnvironment& environment);

// parseOIDCTokenFlags ("unable to parse token flags for OIDC %v"), then
// generateOIDCExecCredentialStatus with createTokenSource over `environment`.
Result<ExecCredentialStatus> GenerateOIDCExecCredentialStatus(const FlagAccess& flags,
                                                              const TokenEngineEnvironment& environment);

// Writes `token` (with its "id_token") into the user entry config.user: the
// exec form again in combo mode, the legacy "oidc" auth-provider form
// otherwise. Fails with "error getting path to executable: %v" or the
// writer's own error.
Result<void> updateKubeConfig(const oidc::Token& token, const tokenOIDCConfig& config);

}  // namespace orvane::credentials
