// The loopback server that the identity service's login page sends the
// browser back to: "/create_kubeconfig" brings the authorization code,
// "/aws/token" asks for an AWS token. Each handler answers the browser and
// hands its outcome over to the waiting login; the first outcome counts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "credentials/exec_credential.hpp"
#include "platform/error.hpp"
#include "platform/loopback_server.hpp"

namespace orvane::identity {

// What the login page's browser leg needs.
struct frontChannelParams {
  std::string loginURI;  // the URL the login page URL is built on
  std::string sessionNonce;
  std::string audience;  // may be empty
  std::string codeChallenge;
  std::string codeChallengeMethod;
};

// What the browser leg yields.
struct tokenParams {
  std::string flowType;  // "pkce" for an authorization code, "aws" for an AWS token
  std::string value;
};

inline constexpr const char* kFlowTypePKCE = "pkce";
inline constexpr const char* kFlowTypeAWS = "aws";

// Makes the AWS token for a cluster name and a region.
using AWSTokenFunction = std::function<Result<credentials::ExecCredentialStatus>(
    const std::string& clusterName, const std::string& region)>;

// The first outcome a handler delivered; later ones are dropped at once.
using CallbackOutcome = loopback::FirstResult<Result<tokenParams>>;

// The routes "/create_kubeconfig" and "/aws/token" for one login.
Result<loopback::Router> callbackRouter(const frontChannelParams& params, AWSTokenFunction awsToken,
                                        std::shared_ptr<CallbackOutcome> outcome);

// The callback server: listens on the first of `addresses` that can be bound
// ("127.0.0.1", then "::1"), at a port chosen by the system.
Result<std::unique_ptr<loopback::LoopbackServer>> newHTTPServer(loopback::Router router,
                                                                const std::vector<std::string>& addresses,
                                                                loopback::ServeErrorHandler onServeError);

}  // namespace orvane::identity
