// The input of one OIDC browser login and the collaborators it works with.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/http_client.hpp"
#include "platform/logger.hpp"
#include "platform/loopback_server.hpp"
#include "platform/random.hpp"
#include "platform/sleeper.hpp"

namespace orvane::auth::oidc {

// How the user signs in: in a browser that reaches this machine's callback
// server, or on any device with a user code (RFC 8628).
enum class GrantType { authCode, deviceCode };

struct OIDCConfig {
  std::string CommandName;               // command the kubeconfig exec entry names
  std::vector<std::string> CommandArgs;  // its leading arguments
  std::string ClientID;
  std::string KubectlRedirectURI;  // also gives the local server's port and callback path
  std::string IssuerURL;
  std::string ClusterName;
  std::string ClusterServer;
  std::string User;
  bool EnableAccessToken = false;  // true: exec form; false: legacy auth-provider form
  std::string IDPCACert;           // base64 PEM bundle; empty adds no CA
  std::string Scopes;              // additional scopes, comma-separated
  std::string ClientSecret;        // may be empty
  std::string ExtraParams;         // key=value,key=value added to the authorization request
  std::string KubeConfig;          // explicit kubeconfig file; empty: the default location
  std::string ClusterCACert;       // the cluster's CA certificate data
  // PKCE even when discovery does not list "S256" (Azure AD takes it unlisted).
  bool AlwaysPKCE = false;
  GrantType Grant = GrantType::authCode;
  // No browser on this machine: the device-code login, never opening a browser.
  bool NoBrowser = false;
  bool DryRun = false;                   // check the result but write nothing; print the entries instead
  std::ostream* DryRunOutput = nullptr;  // where a dry run prints them; null: standard output
};

// What the login talks to; oidcLoginEnvironment() takes it from the process's
// environment.
struct OIDCLoginEnvironment {
  http::Client* httpClient = nullptr;  // discovery, keys and token endpoint
  Browser* browser = nullptr;
  RandomSource* random = nullptr;
  Logger* logger = nullptr;
  const Clock* clock = nullptr;
  const Sleeper* sleeper = nullptr;  // the waits between device-code polls
  // Whether the session looks remote (SSH, or no display on Linux): the
  // waiting line then names the device-code login.
  bool remoteSession = false;
  // Called when the callback server stops serving on its own; the one of
  // oidcLoginEnvironment() logs "error during OIDC server serve() : %v" and
  // ends the process with status 1.
  loopback::ServeErrorHandler onServeError;
};

// The HTTP client, browser, random source, logger and clock of `environment`,
// and the serve-error handler that logs to its logger and ends the process.
OIDCLoginEnvironment oidcLoginEnvironment(const Environment& environment);

}  // namespace orvane::auth::oidc
