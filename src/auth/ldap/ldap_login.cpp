/*
 * Packs LDAP credentials into a base64 JSON token, trades it for a cluster token and stores that
 * in kubeconfig. MainLDAP supplies the real exchange, while mainLDAPWithSTSFunc holds the sequence
 * and accepts any exchange of the same shape. The bearer token is built first in both modes, so a
 * dry run reports missing input too. The kubeconfig step comes last and receives either the issued
 * token or a placeholder.
 */
#include "auth/ldap/ldap_login.hpp"

#include <nlohmann/json.hpp>

#include "credentials/duration_text.hpp"
#include "credentials/kubeconfig_out.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::auth::ldap {

Result<std::string> createLDAPBearerToken(const LDAPLoginConfig& config) {
  if (config.LDAPUserName.empty() || config.LDAPPassword.empty() || config.Audience.empty() ||
      config.LDAPHost.empty()) {
    return fail("username, password, audience, and host must be specified to create ldap bearer token");
  }
  std::string json;
  try {
    // ordered_json keeps the fields in the order they are set here; the plain json type would sort
    // them by key and so change the encoded text.
    nlohmann::ordered_json token;
    token["user"] = config.LDAPUserName;
    token["password"] = config.LDAPPassword;
    token["ldaphost"] = config.LDAPHost;
    token["audience"] = config.Audience;
    // Invalid UTF-8 becomes U+FFFD, as Go's encoder does.
    json = token.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    // The exception's text never holds the password: it names the failure only.
    return fail(errorf("unable to marshal bearer token into JSON: %v", Error(e.what())));
  }
  return base64::encode(json);
}

Result<void> mainLDAPWithSTSFunc(const LDAPLoginConfig& config, const STSFunc& exchange, Logger& logger) {
  auto bearer = createLDAPBearerToken(config);
  if (!bearer) return fail(errorf("unable to create bearer token: %v", bearer.error()));

  credentials::LDAPUserCreds creds{credentials::loginTarget(config)};
  if (config.DryRun) {
    // Nothing is sent: the entry shows the placeholder where the issued token would go.
    creds.BearerToken = std::string(credentials::kRedactedSecret);
    if (auto printed = credentials::ModifyLDAPKubeConfig(creds); !printed)
      return fail(errorf("failed to generate LDAP kubeconfig file: %v", printed.error()));
    return ok();
  }

  logger.verbosef(kLogSteps,
                  "exchanging the LDAP credentials at the cluster's token service, through a port-forward "
                  "at %s",
                  config.Audience);
  // The audience doubles as the address to reach, and the CA goes along for the connection to it.
  // On failure this returns before creds gets a token, so kubeconfig is not touched.
  TRY_ASSIGN(const sts::STSTokenResult issued,
             exchange(sts::STSParams{config.Audience, *bearer, kLDAPSubjectTokenType, config.ClusterCACert}));
  creds.BearerToken = issued.token;
  // By now the service has issued the token, so after a write failure the user has to log in again
  // to get another.
  if (auto written = credentials::ModifyLDAPKubeConfig(creds); !written) {
    return fail(errorf("failed to generate LDAP kubeconfig file: %v", written.error()));
  }
  logger.printf("LDAP login successful.\nRe-login after the token in the kubeconfig expires in %s.",
                credentials::SecondsToHrsMinSecs(issued.expiresIn));
  return ok();
}

Result<void> MainLDAP(const LDAPLoginConfig& config, const Environment& environment) {
  // The lambda holds environment by reference, which is sound because the exchange runs inside
  // this call and is not kept beyond it.
  return mainLDAPWithSTSFunc(
      config,
      [&environment](const sts::STSParams& params) {
        return sts::STSToken(params, *environment.random, environment.makeHttpClient);
      },
      *environment.logger);
}

}  // namespace orvane::auth::ldap
