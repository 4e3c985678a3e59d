#include "credentials/token_engine.hpp"

#include <limits>

#include "credentials/combo_token.hpp"
#include "credentials/exec_command.hpp"
#include "credentials/kept_tokens.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "credentials/refresh_lock.hpp"
#include "credentials/token_answer.hpp"
#include "platform/format.hpp"
#include "platform/oidc/discovery.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

constexpr const char* kIDPCertLabel = "Identity provider Cert";

// An expiry as the clock's time point, held within the range it can carry.
system_clock::time_point toTimePoint(sys_seconds t) {
  constexpr auto kLimit = std::chrono::duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
  const seconds since = std::max(-kLimit, std::min(kLimit, t.time_since_epoch()));
  return system_clock::time_point(since);
}

// The access token's expiry of a token answer; nothing when it gave none.
OptionalTime expiryOf(const oidc::Token& token) {
  if (token.expiry == system_clock::time_point{}) return std::nullopt;
  return std::chrono::floor<seconds>(token.expiry);
}

class RefreshingTokenSource final : public TokenSource {
 public:
  RefreshingTokenSource(oidc::OAuth2Client client, const Clock& clock, sys_seconds heldExpiry,
                        const tokenOIDCConfig& config)
      : client_(std::move(client)), clock_(&clock), heldExpiry_(heldExpiry) {
    held_.accessToken = config.accessToken;
    held_.refreshToken = config.refreshToken;
    held_.expiry = toTimePoint(heldExpiry);
    held_.raw = {{"id_token", config.idToken}};
  }

  Result<oidc::Token> token() override {
    if (!held_.accessToken.empty() && notAfter(clock_->now(), heldExpiry_ - kExpiryDelta)) return held_;
    TRY_ASSIGN(held_, client_.refresh(held_.refreshToken));
    heldExpiry_ = expiryOf(held_).value_or(sys_seconds::max());
    return held_;
  }

 private:
  oidc::OAuth2Client client_;
  const Clock* clock_;
  sys_seconds heldExpiry_;
  oidc::Token held_;
};

oidc::Token tokenOf(const EntryTokens& tokens) {
  oidc::Token token;
  token.accessToken = tokens.accessToken;
  token.refreshToken = tokens.refreshToken;
  if (tokens.accessTokenExpiry) token.expiry = toTimePoint(*tokens.accessTokenExpiry);
  token.raw = {{"id_token", tokens.idToken}};
  return token;
}

// Writes `token` back into the entry. The tokens are kept first (see
// kept_tokens), before the write can wait for a lock or fail, and forgotten
// once the entry holds them: the provider has spent the refresh token they
// replace, so a process killed at any moment in between leaves them for the
// next call of the entry. When the write fails, the user is told where they
// are kept. The tokens replace `entryRefreshToken`, the refresh token the
// entry holds now. True when the entry holds them now.
bool writeBackOrKeep(const oidc::Token& token, const tokenOIDCConfig& config,
                     const std::string& entryRefreshToken, const Result<std::string>& keptPath,
                     const TokenEngineEnvironment& environment) {
  Result<void> kept = keptPath ? Result<void>() : fail(keptPath.error());
  if (kept) {
    const nlohmann::json idToken = token.extra("id_token");
    kept =
        keepTokens(*keptPath, KeptTokens{EntryTokens{idToken.is_string() ? idToken.get<std::string>() : "",
                                                     token.refreshToken, token.accessToken, expiryOf(token)},
                                         refreshTokenHash(entryRefreshToken)});
  }
  const auto updated = updateKubeConfig(token, config);
  if (updated) {
    if (keptPath) (void)forgetKeptTokens(*keptPath);
    return true;
  }
  const Error failure = errorf("unable to update kubeconfig with latest tokens: %v", updated.error());
  if (!environment.warnings) return false;
  if (kept) {
    *environment.warnings << format(
        "Warning: %v\nThe new tokens of user %q are kept in %s and are written back by the next token "
        "request for this user. Clear what stopped the write (a lock file left behind, a full disk, a "
        "file you may not write), then run any kubectl command for this cluster.\n",
        failure, config.user, *keptPath);
  } else {
    *environment.warnings << format(
        "Warning: %v\nThe new tokens of user %q could not be kept either (%v): once the credential just "
        "issued expires, sign in again with \"kubectl orvane login\".\n",
        failure, config.user, kept.error());
  }
  environment.warnings->flush();
  return false;
}

// The cluster of the context that uses kubeconfig user `user`, for the
// sign-in command a hint names; "<cluster>" when no context does.
std::string clusterOfUser(const kubeconfig::PathOptions& paths, const std::string& user) {
  auto config = kubeconfig::loadConfig(paths);
  if (!config) return "<cluster>";
  for (const auto& [name, entry] : config->contexts) {
    const auto& body = entry.body;
    if (!body.is_object() || body.value("user", nlohmann::json()) != user) continue;
    const auto cluster = body.value("cluster", nlohmann::json());
    if (cluster.is_string() && !cluster.get<std::string>().empty()) return cluster.get<std::string>();
  }
  return "<cluster>";
}

// The refresh of `config` whose credential expires at `expiry`, under the
// user entry's refresh lock when there is an entry to lock.
Result<ExecCredentialStatus> refreshTokens(const TokenSourceFactory& factory, tokenOIDCConfig config,
                                           sys_seconds expiry, const TokenEngineEnvironment& environment) {
  if (environment.addCertToTrustedRoot && !config.idpCertificate.empty()) {
    if (auto added = environment.addCertToTrustedRoot(config.idpCertificate, kIDPCertLabel); !added) {
      return fail(errorf("unable to set up CA certificate: %v", added.error()));
    }
  } else if (!config.idpCertificate.empty()) {
    return fail("unable to set up CA certificate: no trust store to add it to");
  }

  kubeconfig::PathOptions paths = kubeconfig::PathOptions::fromEnvironment();
  if (!config.kubeConfigPath.empty()) paths.explicitFile = config.kubeConfigPath;
  TRY_ASSIGN(const std::optional<RefreshLock> lock,
             RefreshLock::acquire(paths, config.user, environment.refreshLockWait));
  if (lock) {
    // Another process may have refreshed while this one waited: its tokens
    // are the live ones, and the refresh token in the flags may be spent.
    const std::optional<EntryTokens> current = lock->currentTokens();
    if (current && !current->idToken.empty() && !current->refreshToken.empty() &&
        (current->idToken != config.idToken || current->refreshToken != config.refreshToken ||
         (config.useComboToken() && current->accessToken != config.accessToken))) {
      config.idToken = current->idToken;
      config.refreshToken = current->refreshToken;
      if (config.useComboToken() && !current->accessToken.empty()) {
        config.accessToken = current->accessToken;
        config.accessTokenExpiryTime = current->accessTokenExpiry;
      }
      auto adopted = execCredentialStatusExp(config.idToken, config.accessTokenExpiryTime);
      if (!adopted) return fail(errorf("expiration timestamp not found: %v", adopted.error()));
      expiry = *adopted;
      if (goodPastMargin(config, expiry, environment.clock->now())) {
        return answer(config, expiry, config.idToken, config.accessToken);
      }
    }
  }

  // Tokens an earlier refresh of this entry could not write back: newer than
  // the entry while it still holds the refresh token they replaced (which the
  // provider has spent), stale once the entry holds any other.
  std::string entryRefreshToken = config.refreshToken;
  const Result<std::string> keptPath =
      keptTokensPath(config.kubeConfigPath, config.user, environment.variables);
  if (keptPath) {
    if (const std::optional<KeptTokens> kept = readKeptTokens(*keptPath)) {
      if (kept->replacedRefreshTokenHash != refreshTokenHash(entryRefreshToken)) {
        (void)forgetKeptTokens(*keptPath);
      } else {
        auto keptExpiry = execCredentialStatusExp(
            kept->tokens.idToken, config.useComboToken() ? kept->tokens.accessTokenExpiry : std::nullopt);
        if (keptExpiry) {
          config.idToken = kept->tokens.idToken;
          config.refreshToken = kept->tokens.refreshToken;
          if (config.useComboToken()) {
            config.accessToken = kept->tokens.accessToken;
            config.accessTokenExpiryTime = kept->tokens.accessTokenExpiry;
          }
          expiry = *keptExpiry;
          if (writeBackOrKeep(tokenOf(kept->tokens), config, entryRefreshToken, keptPath, environment)) {
            entryRefreshToken = config.refreshToken;
          }
          if (goodPastMargin(config, expiry, environment.clock->now())) {
            return answer(config, expiry, config.idToken, config.accessToken);
          }
        }
      }
    }
  }

  // The sign-in command a hint names, with the cluster of this user's context.
  auto signIn = [&] {
    return format("kubectl orvane login --cluster %s", clusterOfUser(paths, config.user));
  };
  // A provider that cannot be reached brings its own hint; once the ID token
  // has expired, a new sign-in is due as well.
  auto withExpiredAdvice = [&](Error err) {
    if (err.hint().empty() || notAfter(environment.clock->now(), expiry)) return err;
    return err.withHint(
        format("%s Your ID token has expired: once the provider can be reached, sign in again with \"%s\".",
               err.hint(), signIn()));
  };
  auto source = factory(expiry - kRefreshMargin, config);
  if (!source) return fail(withExpiredAdvice(errorf("unable to create token source: %v", source.error())));
  auto token = (*source)->token();
  if (!token) {
    auto err = errorf("unable to fetch tokens: %v", token.error());
    // A provider that answered but would not renew the session (expired,
    // revoked) leaves only a new sign-in.
    if (err.hint().empty()) {
      return fail(err.withHint(
          format("The identity provider did not renew your session. Sign in again with \"%s\".", signIn())));
    }
    return fail(withExpiredAdvice(err));
  }
  // An answer without a refresh token leaves the held one in force.
  if (token->refreshToken.empty()) token->refreshToken = config.refreshToken;

  const nlohmann::json idTokenValue = token->extra("id_token");
  if (!idTokenValue.is_string()) {
    return fail(format("unable to get ID Token, got: %v, type: %T", goValueText(idTokenValue),
                       TypeName{goTypeName(idTokenValue)}));
  }
  const std::string idToken = idTokenValue.get<std::string>();

  // A rotated refresh token alone is a change too: losing it loses the session.
  const bool changed = idToken != config.idToken || token->refreshToken != config.refreshToken ||
                       (config.useComboToken() && token->accessToken != config.accessToken);
  if (changed) {
    auto refreshed =
        execCredentialStatusExp(idToken, config.useComboToken() ? expiryOf(*token) : std::nullopt);
    if (!refreshed) return fail(errorf("expiration timestamp not found: %v", refreshed.error()));
    expiry = *refreshed;
    // The provider has spent the old refresh token: a failed write-back
    // must not lose the new one, and the credential is good all the same.
    writeBackOrKeep(*token, config, entryRefreshToken, keptPath, environment);
  }
  return answer(config, expiry, idToken, token->accessToken);
}

}  // namespace

Result<std::unique_ptr<TokenSource>> createTokenSource(http::Client& client, const Clock& clock,
                                                       oidc::AuthStyleCache& authStyles,
                                                       sys_seconds heldExpiry,
                                                       const tokenOIDCConfig& config) {
  auto metadata = oidc::discover(client, config.issuerURI);
  if (!metadata) {
    return fail(
        errorf("error creating provider object for issuer %q: %v", config.issuerURI, metadata.error()));
  }
  oidc::OAuth2Config oauth2;
  oauth2.clientID = config.clientID;
  oauth2.clientSecret = config.clientSecret;
  oauth2.authURL = metadata->authorizationEndpoint;
  oauth2.tokenURL = metadata->tokenEndpoint;
  return std::make_unique<RefreshingTokenSource>(
      oidc::OAuth2Client(std::move(oauth2), client, clock, authStyles), clock, heldExpiry, config);
}

Result<ExecCredentialStatus> generateOIDCExecCredentialStatus(const TokenSourceFactory& factory,
                                                              const tokenOIDCConfig& config,
                                                              const TokenEngineEnvironment& environment) {
  // A good token is answered from the flags alone, in both modes.
  TRY_ASSIGN(std::optional<ExecCredentialStatus> good,
             answerWithoutRefresh(config, environment.clock->now()));
  // Unless a refresh of this entry left newer tokens that the entry does not
  // hold yet: its refresh token is spent, and the kept ones take its place.
  if (good &&
      !hasNewerKeptTokens(config.kubeConfigPath, config.user, config.refreshToken, environment.variables)) {
    return std::move(*good);
  }
  // answerWithoutRefresh has read the expiry already.
  const auto expiry = execCredentialStatusExp(config.idToken, config.accessTokenExpiryTime);
  return refreshTokens(factory, config, *expiry, environment);
}

Result<ExecCredentialStatus> GenerateOIDCExecCredentialStatus(const FlagAccess& flags,
                                                              const TokenEngineEnvironment& environment) {
  auto config = parseOIDCTokenFlags(flags, environment.variables);
  if (!config) return fail(errorf("unable to parse token flags for OIDC %v", config.error()));
  const TokenSourceFactory factory = [&environment](sys_seconds heldExpiry, const tokenOIDCConfig& settings) {
    return createTokenSource(environment.httpClient(), *environment.clock, *environment.authStyles,
                             heldExpiry, settings);
  };
  return generateOIDCExecCredentialStatus(factory, *config, environment);
}

Result<void> updateKubeConfig(const oidc::Token& token, const tokenOIDCConfig& config) {
  auto executable = GetExecutablePath();
  if (!executable) return fail(errorf("error getting path to executable: %v", executable.error()));
  OIDCOutConfig out;
  out.KubeConfigPath = config.kubeConfigPath;
  out.User = config.user;
  out.UserEntryOnly = true;
  out.CommandName = *executable;
  out.CommandArgs = GetCommandArgs();
  out.ClientID = config.clientID;
  out.ClientSecret = config.clientSecret;
  out.IssuerURL = config.issuerURI;
  const nlohmann::json idToken = token.extra("id_token");
  out.RawIDToken = idToken.is_string() ? idToken.get<std::string>() : std::string();
  OAuth2Token written;
  written.AccessToken = token.accessToken;
  written.RefreshToken = token.refreshToken;
  if (const auto expiry = expiryOf(token)) written.Expiry = toTimePoint(*expiry);
  written.Extra = token.raw;
  out.OAuth2Token = std::move(written);
  out.IDPCACert = config.idpCertificate;
  out.EnableAccessToken = config.useComboToken();
  return ModifyOIDCKubeConfig(out);
}

}  // namespace orvane::credentials
