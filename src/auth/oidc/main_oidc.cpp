/*
 * Runs an OIDC login, either by device code or through a browser that returns to a web server on
 * this machine. For the browser way it creates state and nonce, builds the two handlers, registers
 * them on a router, starts the server and opens its login page. The handlers report through a
 * shared LoginResult, on which MainOIDC blocks until an outcome arrives. Routes have to be
 * registered before the start, because the router is moved into the server.
 */
#include "auth/oidc/main_oidc.hpp"

#include <charconv>
#include <cstdlib>

#include "auth/oidc/device_login.hpp"
#include "auth/oidc/login_helpers.hpp"
#include "auth/oidc/oidc_handlers.hpp"
#include "config/client_config_loader.hpp"
#include "platform/format.hpp"

namespace orvane::auth::oidc {

// The result borrows the environment's services through pointers, so the environment's objects
// must outlive the login.
OIDCLoginEnvironment oidcLoginEnvironment(const Environment& environment) {
  OIDCLoginEnvironment login{};
  login.httpClient = &environment.httpClient();
  login.browser = environment.browser;
  login.random = environment.random;
  login.logger = environment.logger;
  login.clock = environment.clock;
  login.sleeper = environment.sleeper;
  login.remoteSession = environment.remoteSession;
  // Captures the logger pointer by value, so the callback does not depend on this function's
  // locals. It ends the whole process, since the main flow may be blocked waiting for a callback
  // that a broken server cannot deliver.
  login.onServeError = [logger = environment.logger](const Error& error) {
    logger->printf("error during OIDC server serve() : %v", error);
    std::exit(1);
  };
  return login;
}

Result<void> MainOIDC(const OIDCConfig& config, const OIDCLoginEnvironment& environment) {
  // Done ahead of the choice of login way, because both contact the provider and need its CA
  // trusted by then. An empty setting adds nothing.
  if (!config.IDPCACert.empty()) {
    if (auto added = config::AddCertToTrustedRoot(config.IDPCACert, "IDP"); !added) {
      return fail(errorf("unable to set up IDP CA certificate: %v", added.error()));
    }
  }
  // NoBrowser leads to the device login even when another grant type is configured, as the
  // loopback way depends on a browser.
  if (config.Grant == GrantType::deviceCode || config.NoBrowser) return deviceCodeLogin(config, environment);
  // State and nonce are drawn separately: state ties the callback to this login, and the nonce
  // ties the ID token to it.
  auto state = generateRandomString(*environment.random);
  if (!state) return fail(errorf("unable to generate random session state : %v", state.error()));
  auto nonce = generateRandomString(*environment.random);
  if (!nonce) return fail(errorf("unable to generate random session nonce : %v", nonce.error()));

  // Shared ownership lets the server's handlers and this function hold the same result, whichever
  // finishes last.
  auto result = std::make_shared<LoginResult>();
  auto handlers = setUpOIDCClient(config, *state, *nonce, result, environment);
  if (!handlers)
    return fail(errorf("failed to set up OIDC credential exchange handlers: %v", handlers.error()));

  loopback::Router router;
  // A handler that fails in any way ends the login with that failure.
  router.onFailure([result](const Error& failure, loopback::ServerResponse& response) {
    // Answers the browser with a general text, while the actual failure goes to the waiting login
    // and from there to the terminal.
    response.text(500, kAuthUnsuccessful);
    result->offer(fail(failure));
  });
  TRY(router.handle("/login", std::move(handlers->login)));
  auto subPath = parseSubPath(config.KubectlRedirectURI);
  if (!subPath) return fail(errorf("unable to parse subpath from redirect URL : %v", subPath.error()));
  // A redirect path of "/login", or one no request can carry, cannot be served.
  if (auto routed = router.handle(*subPath, std::move(handlers->callback)); !routed) {
    return fail(errorf("unable to serve the redirect URL path: %v", routed.error()));
  }
  auto port = parsePort(config.KubectlRedirectURI);
  if (!port) return fail(errorf("unable to parse port from redirect URL: %v", port.error()));
  // from_chars may stop early, so the whole text must be consumed: "8000" gives 8000, while "80a"
  // stops at "a" and becomes -1, which is passed on to start.
  int portNumber = -1;
  const auto [end, parseError] = std::from_chars(port->data(), port->data() + port->size(), portNumber);
  if (parseError != std::errc() || end != port->data() + port->size()) portNumber = -1;

  auto server = loopback::LoopbackServer::start(std::move(router), portNumber, environment.onServeError);
  if (!server) return fail(server.error());

  environment.logger->printf("Started webserver on localhost:%s.", *port);
  // Uses the numeric loopback address, so opening the page does not depend on how "localhost"
  // resolves.
  const std::string loginURL = format("http://127.0.0.1:%s/login", *port);
  environment.logger->printf("Attempting to open %s in default browser.", loginURL);
  // The URL is printed above; a browser that cannot be opened is not an error,
  // but the user has to know to open it by hand.
  if (auto opened = environment.browser->open(loginURL); !opened) {
    environment.logger->printf(
        "Could not open a browser (%v). Open %s in a browser on this machine to sign in.", opened.error(),
        loginURL);
    // Over SSH the loopback callback is out of the browser's reach.
    if (environment.remoteSession && handlers->offersDeviceCode) {
      environment.logger->println(
          "This session looks remote: log in with --grant-type=device-code to sign in from any device.");
    }
  }

  // Blocks until a handler offers an outcome. The server is shut down before returning, after
  // success and failure alike.
  Result<void> outcome = result->wait();
  (*server)->shutdown();
  return outcome;
}

}  // namespace orvane::auth::oidc
