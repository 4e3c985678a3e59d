/*
 * Turns the result of an OIDC login into a kubeconfig user entry and hands it to the common write.
 * ModifyOIDCKubeConfig validates first, then builds either the exec form or the legacy
 * auth-provider form, depending on EnableAccessToken. The exec form splits its data: ordinary
 * settings become arguments, secrets become environment variables. The builders dereference the
 * optional OAuth2Token without testing it, so they depend on validation having passed.
 */
#include <chrono>
#include <filesystem>
#include <map>

#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

constexpr const char* kExecAPIVersion = "client.authentication.k8s.io/v1beta1";

std::string flag(std::string_view name, std::string_view value) {
  return format("--%s=%s", name, value);
}

// `path` made absolute against the working directory: kubectl runs the token
// command from its own, where a relative path would name another file. As
// given when the working directory cannot be read.
std::string absolutePath(const std::string& path) {
  // The overload with an error code reports a failure here instead of throwing.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// The exec form: kubectl runs the token command with the tokens as flags.
kubeconfig::AuthInfo populateAuthInfo(const OIDCOutConfig& config) {
  kubeconfig::ExecConfig exec;
  exec.apiVersion = kExecAPIVersion;
  exec.command = config.CommandName;
  // CommandArgs must precede the created arguments, which begin with "token": a command keldor
  // with the arguments orvane, auth runs as "keldor orvane auth token --type=oidc ...".
  exec.args = config.CommandArgs;
  for (auto& argument : createArguments(config)) exec.args.push_back(std::move(argument));
  exec.env = createEnvironment(config);
  return kubeconfig::execAuthInfo(exec);
}

// The legacy form: kubectl's built-in "oidc" auth provider.
kubeconfig::AuthInfo populateAuthInfoLegacy(const OIDCOutConfig& config) {
  // The access token and its expiry have no setting in this form and are dropped.
  std::map<std::string, std::string> settings = {
      {"idp-issuer-url", config.IssuerURL},
      {"client-id", config.ClientID},
      {"refresh-token", config.OAuth2Token->RefreshToken},
      {"id-token", config.RawIDToken},
  };
  // Optional settings are added only when they have a value, so the entry carries no empty keys.
  if (!config.IDPCACert.empty()) settings["idp-certificate-authority-data"] = config.IDPCACert;
  if (!config.ClientSecret.empty()) settings["client-secret"] = config.ClientSecret;
  return kubeconfig::authProviderAuthInfo("oidc", settings);
}

kubeconfig::AuthInfo authInfoOIDC(const OIDCOutConfig& config) {
  return config.EnableAccessToken ? populateAuthInfo(config) : populateAuthInfoLegacy(config);
}

}  // namespace

// Requires config.OAuth2Token to be set.
std::vector<std::string> createArguments(const OIDCOutConfig& config) {
  const OAuth2Token& token = *config.OAuth2Token;
  std::vector<std::string> args = {
      "token",
      "--type=oidc",
      flag("client-id", config.ClientID),
      flag("idp-issuer-url", config.IssuerURL),
      flag("user", config.User),
  };
  if (!config.KubeConfigPath.empty())
    args.push_back(flag("kubeconfig-path", absolutePath(config.KubeConfigPath)));
  if (!config.IDPCACert.empty()) args.push_back(flag("idp-certificate-authority-data", config.IDPCACert));
  if (token.Expiry) {
    // Rounding down keeps the written expiry from falling after the real one: 1700000000.9 becomes
    // 1700000000.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(token.Expiry->time_since_epoch()).count();
    args.push_back(format("--%s=%d", "access-token-expiry", static_cast<std::int64_t>(seconds)));
  }
  return args;
}

// Requires config.OAuth2Token to be set. The loop follows kSecretFlagVariables, which supplies the
// order and the variable names. Each flag in that table needs a value in the map here, since at()
// throws for an unknown one; extend both together. An empty secret still gets its variable.
std::vector<std::pair<std::string, std::string>> createEnvironment(const OIDCOutConfig& config) {
  const OAuth2Token& token = *config.OAuth2Token;
  const std::map<std::string_view, const std::string*> values = {{"id-token", &config.RawIDToken},
                                                                 {"refresh-token", &token.RefreshToken},
                                                                 {"access-token", &token.AccessToken},
                                                                 {"client-secret", &config.ClientSecret}};
  std::vector<std::pair<std::string, std::string>> env;
  for (const auto& secret : kSecretFlagVariables) {
    env.emplace_back(std::string(secret.variable), *values.at(secret.flag));
  }
  return env;
}

Result<void> ValidateOutConfig(const OIDCOutConfig& config) {
  if (config.IssuerURL.empty()) return fail("missing 'IssuerURL' field in out config");
  if (config.ClientID.empty()) return fail("missing 'ClientID' field in out config");
  if (config.RawIDToken.empty()) return fail("missing 'RawIDToken' field in out config");
  // This test must come before the next one, which dereferences the optional.
  if (!config.OAuth2Token) return fail("missing 'OAuth2Token' field in out config");
  if (config.OAuth2Token->RefreshToken.empty()) {
    return fail("missing 'RefreshToken' field in 'OAuth2Token' in out config");
  }
  // The legacy form is complete at this point; the access token, command name, client secret and
  // size limit concern the exec form.
  if (!config.EnableAccessToken) return ok();
  if (config.OAuth2Token->AccessToken.empty()) {
    return fail("missing 'AccessToken' field in 'OAuth2Token' in out config");
  }
  if (config.CommandName.empty()) return fail("missing 'CommandName' field in out config");
  if (config.ClientSecret.empty()) return fail("missing 'ClientSecret' field in out config");
  // kubectl hands each argument and environment variable of the exec entry to
  // the program as one string of at most 128 KiB (with its name and final
  // NUL); a larger ID token would leave an entry that kubectl cannot run.
  constexpr std::size_t kMaxExecString = 128 * 1024;
  // 131072 bytes less 1 for the NUL and 16 for the name with its equals sign leaves 131055: a
  // token of that size passes, one byte more fails.
  constexpr std::size_t kMaxIDToken = kMaxExecString - 1 - std::string_view("ORVANE_ID_TOKEN=").size();
  if (config.RawIDToken.size() > kMaxIDToken) {
    return fail(
        format("the ID token of %d bytes is larger than the %d bytes kubectl can pass to the token "
               "command; ask the identity provider's administrators to put fewer claims into it",
               config.RawIDToken.size(), kMaxIDToken));
  }
  return ok();
}

Result<void> ModifyOIDCKubeConfig(const OIDCOutConfig& config) {
  // Validation has to come before authInfoOIDC below, and since a dry run branches off later,
  // inside modifyKubeConfig, it is validated as well.
  if (auto valid = ValidateOutConfig(config); !valid) {
    return fail(errorf("invalid OIDCOutConfig when creating kubeconfig: %v", valid.error()));
  }
  if (auto written = modifyKubeConfig(config, authInfoOIDC(config)); !written) {
    return fail(errorf("unable to create kubeconfig: %v", written.error()));
  }
  return ok();
}

}  // namespace orvane::credentials
