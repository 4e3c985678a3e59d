/*
 * Trades an authorization code and its PKCE verifier for an access token in one form POST. The
 * status decides which of two private records the JSON body is decoded into: the success record
 * becomes a TokenRecord, the failure record becomes the text of an error. The relative lifetime in
 * the answer is turned into a point in time by expiryAfter, which holds extreme values at the
 * clock's limits.
 */
#include "identity/code_exchange.hpp"

#include "identity/json_answer.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/service_request.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::identity {
namespace {

struct codeExchangeSuccessResponse {
  std::string AccessToken;
  std::int64_t ExpiresIn = 0;
  std::string TokenType;
};

struct codeExchangeFailureResponse {
  std::string Error;
  std::string ErrorDescription;
};

// The unnamed pointer is never read; its type alone selects the table for a record. The name given
// first is the one that decoding errors show, as in "codeExchangeSuccessResponse.expires_in".
record_codec::Table<codeExchangeSuccessResponse> recordTable(const codeExchangeSuccessResponse*) {
  using R = codeExchangeSuccessResponse;
  using namespace record_codec;
  return {"codeExchangeSuccessResponse",
          {textField("access_token", &R::AccessToken), integerField("expires_in", &R::ExpiresIn),
           textField("token_type", &R::TokenType)}};
}

record_codec::Table<codeExchangeFailureResponse> recordTable(const codeExchangeFailureResponse*) {
  using R = codeExchangeFailureResponse;
  using namespace record_codec;
  return {"codeExchangeFailureResponse",
          {textField("error", &R::Error), textField("error_description", &R::ErrorDescription)}};
}

}  // namespace

Result<TokenRecord> exchangeAuthorizationCodeForToken(http::Client& client, const Clock& clock,
                                                      const std::string& code, const std::string& loginURI,
                                                      const std::string& codeVerifier) {
  auto parsed = url::parseRequestURI(loginURI);
  if (!parsed) return fail(errorf("unable to parse login URL (%s): %v", loginURI, parsed.error()));
  const url::URL target = url::joinURLPath(*parsed, kCodeExchangeEndpoint);
  const url::Values form{
      {"code", {code}}, {"grant_type", {"authorization_code"}}, {"code_verifier", {codeVerifier}}};
  auto response = client.send(formRequest(target, form));
  if (!response)
    return fail(errorf("unable to reach server for authorization code exchange: %v", response.error()));
  // An error body that cannot be decoded is reported as a parse failure, without the status.
  if (response->statusCode < 200 || response->statusCode > 299) {
    auto failure = json_answer::decode<codeExchangeFailureResponse>(response->body);
    if (!failure)
      return fail(errorf("token exchange failed, unable to parse server's response: %v", failure.error()));
    return fail(format("token exchange failed, server responded with: \"%s %s\"", serverText(failure->Error),
                       serverText(failure->ErrorDescription)));
  }
  auto success = json_answer::decode<codeExchangeSuccessResponse>(response->body);
  if (!success) return fail(errorf("unable to parse server's success response: %v", success.error()));
  return TokenRecord{success->AccessToken, expiryAfter(clock.now(), success->ExpiresIn)};
}

// Compares before adding, so that even the largest `seconds` cannot overflow. With a nanosecond
// clock the upper limit is 9223372036 whole seconds; at a `now` of 1700000000, values from
// 7523372036 up give TimePoint::max(), and 3600 gives 1700003600.
std::chrono::system_clock::time_point expiryAfter(std::chrono::system_clock::time_point now,
                                                  std::int64_t seconds) {
  using TimePoint = std::chrono::system_clock::time_point;
  using std::chrono::duration_cast;
  // In whole seconds the limits lie near 1e10, so these differences cannot overflow.
  const std::int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t maxSeconds =
      duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count();
  const std::int64_t minSeconds =
      duration_cast<std::chrono::seconds>(TimePoint::min().time_since_epoch()).count();
  // Equality counts as too large because `now` may carry a fraction of a second that would push
  // the sum past the limit.
  if (seconds >= maxSeconds - nowSeconds) return TimePoint::max();
  if (seconds <= minSeconds - nowSeconds) return TimePoint::min();
  return now + std::chrono::seconds(seconds);
}

}  // namespace orvane::identity
