/*
 * Answers the two callbacks of the login page and passes their results to the login that waits for
 * them. callbackRouter ties both routes and the failure hook to one shared CallbackOutcome; a
 * handler reads the merged parameters, fills in the browser's response, then offers a tokenParams
 * or an error. Since the first offer settles the login, a failed callback ends it just as a good
 * one does. newHTTPServer puts the finished router on a loopback address.
 */
#include "identity/callback_server.hpp"

#include <optional>

#include "platform/format.hpp"
#include "platform/media_type.hpp"
#include "platform/url.hpp"

namespace orvane::identity {
namespace {

// The browser gets this fixed text for every failure; the actual error goes to the waiting login
// alone.
constexpr const char* kFailureText =
    "Authentication unsuccessful. Please see terminal output or contact your cluster administrator.\n";

constexpr const char* kSuccessPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<title>Authentication successful</title>\n</head>\n"
    "<body>\n<p>Authentication successful. Please close this window.</p>\n</body>\n</html>\n";

// The request's parameters: those of a form-encoded POST body first, then
// those of the query, so that the first value of a name is the body's.
Result<url::Values> requestParameters(const loopback::ServerRequest& request) {
  url::Values values;
  // For other methods or content types the body is ignored and only the query counts.
  const bool formBody =
      (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") &&
      http::hasMediaType(request.headers.get("Content-Type"), "application/x-www-form-urlencoded");
  std::optional<Error> problem;
  if (formBody) {
    auto body = url::parseQuery(request.body);
    values = std::move(body.values);
    problem = std::move(body.error);
  }
  auto query = url::parseQuery(request.rawQuery);
  for (auto& [key, list] : query.values) {
    // Appends rather than assigns, to keep the body's values in front: body "code=a" with query
    // "code=b" gives code = {a, b}, and firstValue returns "a".
    auto& into = values[key];
    into.insert(into.end(), list.begin(), list.end());
  }
  // The body's parse error takes precedence over the query's. Either one rejects the request, even
  // if some parameters could be read.
  if (!problem) problem = std::move(query.error);
  if (problem) return fail(*problem);
  return values;
}

// A missing name and an empty value both come back as "", so callers need just one emptiness test.
std::string firstValue(const url::Values& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() || found->second.empty() ? std::string() : found->second.front();
}

void succeed(loopback::ServerResponse& response) {
  response.status = 200;
  response.headers.set("Content-Type", "text/html; charset=utf-8");
  response.body = kSuccessPage;
}

void failWith(CallbackOutcome& outcome, loopback::ServerResponse& response, int status, Error error) {
  response.text(status, kFailureText);
  outcome.offer(std::unexpected(std::move(error)));
}

}  // namespace

Result<loopback::Router> callbackRouter(const frontChannelParams& params, AWSTokenFunction awsToken,
                                        std::shared_ptr<CallbackOutcome> outcome) {
  loopback::Router router;
  // A handler that fails in any way ends the login with that failure.
  router.onFailure([outcome](const Error& failure, loopback::ServerResponse& response) {
    failWith(*outcome, response, 500, failure);
  });
  // The handler copies params because it runs for as long as the server does, independent of the
  // reference passed in.
  TRY(router.handle("/create_kubeconfig", [params, outcome](const loopback::ServerRequest& request,
                                                            loopback::ServerResponse& response) {
    auto values = requestParameters(request);
    if (!values)
      return failWith(*outcome, response, 400,
                      errorf("unable to parse the request form: %v", values.error()));
    const std::string nonce = firstValue(*values, "nonce");
    // Checked before the code is read, so a request with the wrong nonce never gets its code
    // offered.
    if (nonce != params.sessionNonce) {
      return failWith(*outcome, response, 500,
                      errorf("invalid session nonce: got %q, want %q", nonce, params.sessionNonce));
    }
    const std::string code = firstValue(*values, "code");
    if (code.empty())
      return failWith(*outcome, response, 500, Error("no authorization code present in form data"));
    // The page is filled in before the offer because the offer can wake the login, which then
    // shuts the server down. A later valid callback still gets this page, though its outcome is
    // dropped.
    succeed(response);
    outcome->offer(tokenParams{kFlowTypePKCE, code});
  }));
  TRY(router.handle("/aws/token", [params, awsToken, outcome](const loopback::ServerRequest& request,
                                                              loopback::ServerResponse& response) {
    auto values = requestParameters(request);
    if (!values) {
      return failWith(*outcome, response, 400,
                      errorf("unable to parse the AWS token request form: %v", values.error()));
    }
    const std::string region = firstValue(*values, "region");
    if (region.empty()) return failWith(*outcome, response, 500, Error("no sts region present in form data"));
    // The login's audience serves as the cluster name. The call runs inside the handler, so the
    // browser has no answer until the token is made or has failed.
    auto status = awsToken(params.audience, region);
    if (!status)
      return failWith(*outcome, response, 500, errorf("unable to obtain AWS token: %v", status.error()));
    succeed(response);
    outcome->offer(tokenParams{kFlowTypeAWS, status->token});
  }));
  return router;
}

Result<std::unique_ptr<loopback::LoopbackServer>> newHTTPServer(loopback::Router router,
                                                                const std::vector<std::string>& addresses,
                                                                loopback::ServeErrorHandler onServeError) {
  return loopback::LoopbackServer::startOnFirst(std::move(router), addresses, std::move(onServeError));
}

}  // namespace orvane::identity
