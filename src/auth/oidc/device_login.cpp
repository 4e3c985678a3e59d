/*
 * Signs the user in through a page opened on any device while this process polls for the result.
 * It connects to the provider, requests a device authorization, shows the page and code, then
 * waits in pollDeviceToken until there is a token or an error. The ID token is verified before
 * saveSignIn writes anything, so a login that is refused, expired or fails verification leaves no
 * entries behind.
 */
#include "auth/oidc/device_login.hpp"

#include "auth/oidc/provider_clients.hpp"
#include "auth/oidc/signed_in.hpp"
#include "platform/format.hpp"
#include "platform/oidc/device_poll.hpp"

namespace orvane::auth::oidc {
namespace {

// Picks the hint by whether a browser can be used here: with NoBrowser set, dropping the grant
// type alone would not help, so it describes another machine or port forwarding instead.
Error noDeviceEndpoint(const OIDCConfig& config) {
  Error err(
      format("the identity provider %s offers no device authorization (its discovery document names no "
             "device_authorization_endpoint), which --grant-type=device-code needs",
             config.IssuerURL));
  if (config.NoBrowser) {
    return err.withHint(
        "Without a browser on this machine: log in on a machine that has one and copy the kubeconfig "
        "entries, "
        "or forward the redirect URI's port to the machine where your browser runs (ssh -L "
        "PORT:127.0.0.1:PORT) "
        "and log in without --no-browser.");
  }
  return err.withHint("Log in without --grant-type=device-code to sign in through the browser.");
}

}  // namespace

Result<void> deviceCodeLogin(const OIDCConfig& config, const OIDCLoginEnvironment& environment) {
  TRY_ASSIGN(ProviderClients provider, connectProvider(config, environment));
  // Checked before the request, so that the user gets an explanation with a hint instead of a
  // failed call to an empty URL.
  if (provider.metadata.deviceAuthorizationEndpoint.empty()) return fail(noDeviceEndpoint(config));
  auto authorization = provider.oauth2->authorizeDevice(provider.metadata.deviceAuthorizationEndpoint);
  if (!authorization)
    return fail(errorf("unable to start the device authorization: %v", authorization.error()));

  Logger& logger = *environment.logger;
  const std::string& uri = authorization->verificationURI;
  const std::string& complete = authorization->verificationURIComplete;
  logger.printf("To sign in, open %s on any device and enter the code %s", uri, authorization->userCode);
  if (!complete.empty()) logger.printf("or open %s, which carries the code.", complete);
  // The complete address already carries the code and saves typing it; it is optional, hence the
  // fallback to the plain one.
  const std::string toOpen = complete.empty() ? uri : complete;
  // Both addresses are checked although one at most is opened, because both were printed and the
  // user may follow either.
  if (!orvane::oidc::openableVerificationURI(uri) ||
      (!complete.empty() && !orvane::oidc::openableVerificationURI(complete))) {
    // A page that is not HTTPS can be read or changed on the way; the user
    // decides whether it is their provider's.
    logger.println(
        "Warning: the verification page is neither HTTPS nor on this machine. Check that it belongs to your "
        "identity provider before you enter the code; it is not opened automatically.");
  } else if (!config.NoBrowser) {
    // The page and code are shown above; a browser that cannot be opened is
    // not an error.
    (void)environment.browser->open(toOpen);
  }
  logger.printf("Waiting for the sign-in to be approved (the code expires in %ds; Ctrl-C cancels)...",
                authorization->expiresIn.count());

  // Blocks between polls using the environment's sleeper and clock, so the wait and the code's
  // expiry follow whatever time source the caller provides.
  auto token = orvane::oidc::pollDeviceToken(*provider.oauth2, *authorization, *environment.clock,
                                             *environment.sleeper);
  if (!token) return fail(token.error());
  // The null argument means that no nonce is compared, as this login does not send one.
  TRY_ASSIGN(const std::string rawIDToken, verifiedIDToken(*token, *provider.verifier, nullptr));
  TRY(saveSignIn(config, rawIDToken, *token));
  logger.println("OIDC Authentication successful.");
  return ok();
}

}  // namespace orvane::auth::oidc
