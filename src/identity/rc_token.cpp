/*
 * Trades an RC token for a deferred one and back through two endpoints of the identity service.
 * Both public functions build a JSON body and leave the rest to exchangeRCToken, which sends it,
 * decodes the answer through the matching recordTable and turns a status outside 2xx into an
 * error.
 */
#include "identity/rc_token.hpp"

#include "identity/identity_errors.hpp"
#include "identity/json_answer.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/service_request.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::identity {

// The unnamed pointer parameter is not read; its type alone selects the overload. The code and
// message fields sit beside the token, so one record can hold a success or a refusal.
record_codec::Table<DeferRCTokenFlowResponse> recordTable(const DeferRCTokenFlowResponse*) {
  using R = DeferRCTokenFlowResponse;
  using namespace record_codec;
  return {"DeferRCTokenFlowResponse",
          {textField("deferred_rc_token", &R::DeferredRCToken), integerField("code", &R::ErrorCode),
           textField("message", &R::ErrorMessage)}};
}

record_codec::Table<UndeferRCTokenFlowResponse> recordTable(const UndeferRCTokenFlowResponse*) {
  using R = UndeferRCTokenFlowResponse;
  using namespace record_codec;
  return {"UndeferRCTokenFlowResponse",
          {textField("rc_token", &R::RCToken), integerField("code", &R::ErrorCode),
           textField("message", &R::ErrorMessage)}};
}

namespace {

// Posts `body` and reads the answer as R whatever its status; a status
// outside 2xx fails with the code and message the service gave.
template <class R>
Result<R> exchangeRCToken(http::Client& client, const url::URL& target, const nlohmann::ordered_json& body,
                          const std::string& serviceAccountToken) {
  auto response = client.send(jsonRequest(target, body, serviceAccountToken));
  if (!response) return fail(errorf("unable to reach server: %v: %w", response.error(), ErrInternal()));
  // Decoding comes before the status check because the error branch needs the decoded code and
  // message. A 502 with an HTML page therefore ends as a parse failure.
  auto decoded = json_answer::decode<R>(response->body);
  if (!decoded) {
    return fail(errorf("unable to parse server's response %s: %v: %w", quotedServerText(response->body),
                       decoded.error(), ErrInternal()));
  }
  const int status = response->statusCode;
  if (status >= 200 && status <= 299) return decoded;
  // 401 and 403 count as a denial; others outside 2xx, such as 404 or 500, as internal.
  const Error& kind = status == 401 || status == 403 ? ErrRequestWasDenied() : ErrInternal();
  // The code in the text is the service's own from the body, while the HTTP status travels in the
  // detail. The message is quoted in the text but kept as received in the detail.
  return fail(errorf("server responded with error: code=%d, message=%s: %w", decoded->ErrorCode,
                     quotedServerText(decoded->ErrorMessage), kind)
                  .withDetail(ServiceReply{status, decoded->ErrorMessage}));
}

}  // namespace

Result<DeferRCTokenFlowResponse> deferRCToken(http::Client& client, const url::URL& loginURI,
                                              const DeferRCTokenFlowParams& params) {
  // The ordered object keeps insertion order, so the keys are sent in the order they are set
  // below. Absent delegates are sent as null, while an empty map is sent as an empty object.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["allow_cap_ttl"] = params.AllowCapTTL;
  // std::map writes its keys in ascending order.
  body["delegated_kubernetes_service_accounts"] =
      params.Delegates ? nlohmann::ordered_json(*params.Delegates) : nlohmann::ordered_json(nullptr);
  body["rc_token"] = params.RCToken;
  // The cast cuts off fractions: 90 minutes become 5400, and 1500 milliseconds would become 1.
  body["ttl_seconds"] = std::chrono::duration_cast<std::chrono::seconds>(params.ExpiryWindow).count();
  return exchangeRCToken<DeferRCTokenFlowResponse>(client, serviceEndpoint(loginURI, kDeferRCTokenEndpoint),
                                                   body, params.KubernetesSAToken);
}

Result<UndeferRCTokenFlowResponse> undeferRCToken(http::Client& client, const url::URL& loginURI,
                                                  const UndeferRCTokenFlowParams& params) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["deferred_rc_token"] = params.DeferredRCToken;
  // The service-account token is handed to the request separately and is not part of the body.
  return exchangeRCToken<UndeferRCTokenFlowResponse>(
      client, serviceEndpoint(loginURI, kUndeferRCTokenEndpoint), body, params.KubernetesSAToken);
}

}  // namespace orvane::identity
