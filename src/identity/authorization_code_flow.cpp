/*
 * Logs a user in through a front channel and turns what comes back into a token record.
 * authorizationCodeFlow makes the PKCE pair, runs the browser or no-browser leg, then either
 * exchanges an AWS token or redeems the authorization code with the verifier it kept. The browser
 * leg starts a loopback server, builds the login URL from that server's address and port, and
 * blocks until a callback handler offers an outcome. The environment struct carries raw pointers
 * to the client, browser, random source, clock and output, which must stay valid for the whole
 * login.
 */
#include "identity/authorization_code_flow.hpp"

#include <cstdlib>

#include "auth/aws/aws_token.hpp"
#include "identity/code_exchange.hpp"
#include "identity/no_browser_flow.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/token_exchange_flow.hpp"
#include "platform/format.hpp"

namespace orvane::identity {
namespace {

// The browser leg on this machine.
Result<tokenParams> browserBasedAuthorizationCodeFlow(const AuthorizationCodeFlowParams& params,
                                                      const codeChallengeRecord& pkce,
                                                      const AuthorizationCodeFlowEnvironment& environment) {
  TRY_ASSIGN(const frontChannelParams front,
             newFrontChannelParams(*environment.random, params.LoginURI, params.Audience, pkce));
  return openBrowserAndWaitForAuthorizationCode(front, environment);
}

Result<tokenParams> authorizationCodeUsingFrontChannel(const AuthorizationCodeFlowParams& params,
                                                       const codeChallengeRecord& pkce,
                                                       const AuthorizationCodeFlowEnvironment& environment) {
  // The no-browser hook is consulted only when NoBrowser is set, so an environment without one
  // still serves browser logins. Calling an empty std::function would throw, hence the test before
  // the call.
  if (!params.NoBrowser) return browserBasedAuthorizationCodeFlow(params, pkce, environment);
  // The typed-in code and the remote-bootstrap role are flows of their own.
  if (!environment.noBrowser) return fail("logging in without a browser is not available in this build");
  return environment.noBrowser(params, pkce, environment);
}

}  // namespace

AuthorizationCodeFlowEnvironment authorizationCodeFlowEnvironment(const Environment& environment,
                                                                  std::ostream& out) {
  // The initializers are positional and must follow the order of the struct's fields. The two
  // nullptr entries are awsToken and onServeError, filled in below; callbackAddresses and
  // noBrowser keep their defaults until withNoBrowserFlows runs.
  AuthorizationCodeFlowEnvironment flow{&environment.httpClient(),
                                        environment.browser,
                                        environment.random,
                                        environment.clock,
                                        &out,
                                        nullptr,
                                        nullptr};
  // The environment is captured by value because the function is called later, from a callback
  // handler, when the caller's object may be gone.
  flow.awsToken = [environment](const std::string& clusterName, const std::string& region) {
    return aws::AWSExecCredentialStatus(clusterName, region, aws::providerContext(environment, region));
  };
  // The login waits for a callback without a time limit, so a server that stopped serving would
  // leave it hanging; ending the process prevents that. std::exit does not destroy local objects,
  // so the scoped shutdown in openBrowserAndWaitForAuthorizationCode does not run on this path.
  flow.onServeError = [logger = environment.logger](const Error& error) {
    logger->printf("failed to start local HTTP server: %v", error);
    std::exit(1);
  };
  return withNoBrowserFlows(std::move(flow), *environment.lineInput);
}

Result<std::optional<TokenRecord>> authorizationCodeFlow(
    const AuthorizationCodeFlowParams& params, const AuthorizationCodeFlowEnvironment& environment) {
  // One record serves the whole login: its challenge goes out through the front channel and its
  // verifier is sent with the code at the end. A second record made in between would not match,
  // and PKCE makes the service refuse the code.
  auto pkce = newCodeChallengeRecord(*environment.random);
  if (!pkce) return fail(errorf("could not generate code challenge record: %v", pkce.error()));
  auto token = authorizationCodeUsingFrontChannel(params, *pkce, environment);
  if (!token) return fail(errorf("could not get an authorization code: %v", token.error()));

  // Tested before the remote-bootstrap role, so an AWS answer is exchanged for a token even when
  // RemoteBootstrapURL is set. No PKCE verifier takes part in this exchange.
  if (token->flowType == kFlowTypeAWS) {
    TokenExchangeFlowParams exchange;
    exchange.SubjectToken = token->value;
    exchange.SubjectTokenType = kTokenTypeAWS;
    exchange.Audience = params.Audience;
    auto answer = tokenExchangeFlow(*environment.client, params.LoginURI, exchange);
    if (!answer)
      return fail(errorf("AWS token exchange failed for audience %v: %v", params.Audience, answer.error()));
    return TokenRecord{answer->AccessToken, expiryAfter(environment.clock->now(), answer->ExpiresIn)};
  }
  // The machine with the browser hands the code over to the user instead.
  if (!params.RemoteBootstrapURL.empty()) return std::optional<TokenRecord>();

  // Any flow type other than "aws" ends up here, with the value taken as an authorization code.
  auto record = exchangeAuthorizationCodeForToken(*environment.client, *environment.clock, token->value,
                                                  params.LoginURI.toString(), pkce->codeVerifier);
  if (!record) return fail(errorf("could not authenticate: %v", record.error()));
  return std::optional<TokenRecord>(std::move(*record));
}

Result<frontChannelParams> newFrontChannelParams(RandomSource& random, const url::URL& loginURI,
                                                 const std::string& audience,
                                                 const codeChallengeRecord& pkce) {
  // The nonce goes out in the login URL, and the "/create_kubeconfig" handler accepts a code only
  // when the same nonce comes back.
  auto nonce = generateRandomString(random);
  if (!nonce) return fail(errorf("unable to generate random session nonce: %v", nonce.error()));
  return frontChannelParams{loginURI.toString(), *nonce, audience, pkce.codeChallenge,
                            pkce.codeChallengeMethod};
}

Result<std::string> buildFrontChannelLoginURL(const frontChannelParams& params, const std::string& address,
                                              int port) {
  auto parsed = url::parseRequestURI(params.loginURI);
  if (!parsed) return fail(errorf("unable to parse Qen login URL (%s): %v", params.loginURI, parsed.error()));
  url::URL login = std::move(*parsed);
  // The search covers the whole path, not just its end: "/auth" gets the endpoint appended, while
  // a path that already contains it anywhere is left alone.
  if (login.path.find(kLoginPageEndpoint) == std::string::npos)
    login = url::joinURLPath(login, kLoginPageEndpoint);
  url::Values query = url::parseQuery(login.rawQuery).values;
  // Assigning a one-element list replaces a parameter of the same name instead of adding a second
  // value. A login URI with "tenant=a&port=1" and a callback on port 40123 keeps tenant=a and ends
  // up with only port=40123.
  query["port"] = {std::to_string(port)};
  query["address"] = {address};
  // With no audience given, one already present in the login URI's query stays in place.
  if (!params.audience.empty()) query["audience"] = {params.audience};
  query["nonce"] = {params.sessionNonce};
  query["code_challenge"] = {params.codeChallenge};
  query["code_challenge_method"] = {params.codeChallengeMethod};
  login.rawQuery = url::encodeQuery(query);
  return login.toString();
}

Result<tokenParams> openBrowserAndWaitForAuthorizationCode(
    const frontChannelParams& params, const AuthorizationCodeFlowEnvironment& environment) {
  // Shared because the route handlers keep copies of the pointer and may still offer an outcome
  // while this function is on its way out.
  auto outcome = std::make_shared<CallbackOutcome>();
  TRY_ASSIGN(loopback::Router router, callbackRouter(params, environment.awsToken, outcome));
  auto server = newHTTPServer(std::move(router), environment.callbackAddresses, environment.onServeError);
  if (!server) return fail(errorf("could not start callback HTTP server: %v", server.error()));
  // The server shuts down gracefully when it goes out of scope, on every way out.
  const std::unique_ptr<loopback::LoopbackServer> callback = std::move(*server);

  // The server has to be listening first: the system picks the port, so it is unknown before the
  // start.
  TRY_ASSIGN(const std::string loginURL,
             buildFrontChannelLoginURL(params, callback->address(), callback->port()));
  if (environment.browser->open(loginURL)) {
    *environment.out << format("Your browser has been opened to visit:\n\n%s\n", loginURL);
  } else {
    *environment.out << format(
        "Please visit the following URL on this machine, or initiate the login with the --no-browser flag to "
        "log "
        "in remotely from a different machine:\n\n%s\n",
        loginURL);
  }
  // The wait below blocks, so text left in the buffer would keep the user from seeing the URL.
  environment.out->flush();
  Result<tokenParams> first = outcome->wait();
  // Stops the server as soon as the outcome is in hand, before the caller begins the token
  // exchange.
  callback->shutdown();
  return first;
}

}  // namespace orvane::identity
