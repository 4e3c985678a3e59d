/*
 * Lists and revokes users' sessions by posting small JSON objects to the identity service. Both
 * public calls build their request object and hand it to adminRequest, which obtains a service
 * token, posts through postHTTPRequest and decodes the answer with the field tables defined first.
 * No state is kept between calls, so reading several pages costs one token exchange per page. A
 * failed step ends the call at once, so nothing is posted to a session endpoint after a failed
 * exchange.
 */
#include "identity/admin_sessions.hpp"

#include "identity/identity_errors.hpp"
#include "identity/json_answer.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/service_request.hpp"
#include "identity/token_exchange_flow.hpp"
#include "platform/format.hpp"

namespace orvane::identity {

// The pointer parameter is unnamed and unread: it only selects the overload for the record type.
// The quoted names are the JSON keys, so changing one changes what is read from the service.
record_codec::Table<Session> recordTable(const Session*) {
  using namespace record_codec;
  return {"Session",
          {serviceTimeField("expiration_date", &Session::ExpirationDate),
           serviceTimeField("last_active_at", &Session::LastActiveAt), textField("user_id", &Session::UserID),
           serviceTimeField("creation_date", &Session::CreationDate),
           textField("identity_provider", &Session::IdentityProvider)}};
}

record_codec::Table<AdminInitiatedListSessionsResponse> recordTable(
    const AdminInitiatedListSessionsResponse*) {
  using R = AdminInitiatedListSessionsResponse;
  using namespace record_codec;
  return {"AdminInitiatedListSessionsResponse",
          {recordListField("sessions", &R::Sessions), textField("next_page_token", &R::NextPageToken)}};
}

record_codec::Table<AdminInitiatedSessionRevocationResponse> recordTable(
    const AdminInitiatedSessionRevocationResponse*) {
  using R = AdminInitiatedSessionRevocationResponse;
  using namespace record_codec;
  return {"AdminInitiatedSessionRevocationResponse",
          {integerField("num_sessions_affected", &R::NumSessionsAffected)}};
}

namespace {

// A token for the service itself, from the administrator's login token; a
// new one for every call.
Result<std::string> serviceToken(http::Client& client, const url::URL& loginURI,
                                 const std::string& loginToken) {
  TokenExchangeFlowParams exchange;
  exchange.SubjectToken = loginToken;
  exchange.SubjectTokenType = kTokenTypeLoginToken;
  exchange.Audience = loginURI.toString();
  auto answer = tokenExchangeFlow(client, loginURI, exchange);
  // Only the sentinel is wrapped with %w; the cause is added as text, so callers can test for
  // ErrTokenExchangeFailed but not for the error beneath it.
  if (!answer) return fail(errorf("%w: %v", ErrTokenExchangeFailed(), answer.error()));
  return answer->AccessToken;
}

}  // namespace

Result<std::string> postHTTPRequest(http::Client& client, const url::URL& target,
                                    const nlohmann::ordered_json& body, const std::string& bearerToken) {
  http::Request request = jsonRequest(target, body, bearerToken);
  // Sent even for an empty token, which the service then refuses.
  request.headers.set("Authorization", "Bearer " + bearerToken);
  auto response = client.send(request);
  // No status exists when sending itself fails, so this counts as internal and never as a denial.
  if (!response) return fail(errorf("%v: %w", response.error(), ErrInternal()));
  const int status = response->statusCode;
  if (status >= 200 && status <= 299) return std::move(response->body);
  const Error& kind = status == 401 || status == 403 ? ErrRequestWasDenied() : ErrInternal();
  // The service explains a refusal in the "message" of its JSON error body.
  const auto answer = nlohmann::json::parse(response->body, nullptr, false);
  // With exceptions turned off, a body that is not JSON parses to a discarded value, for which
  // is_object() is false, so an HTML error page gives an empty message. The order of the tests
  // matters: operator[] on a const object needs the key to exist, and get would throw for a value
  // that is not a string.
  const std::string message =
      answer.is_object() && answer.contains("message") && answer["message"].is_string()
          ? answer["message"].get<std::string>()
          : "";
  // A 403 with {"message":"no access"} gives a text starting "status code: 403" that wraps
  // ErrRequestWasDenied; "no access" travels only in the ServiceReply detail.
  return fail(
      errorf("%v: %w", format("status code: %d", status), kind).withDetail(ServiceReply{status, message}));
}

namespace {

// Posts `request` to `endpoint` as the administrator, with a service token
// got for their login token, and reads the answer as R.
template <class R>
Result<R> adminRequest(http::Client& client, const url::URL& loginURI, const std::string& adminLoginToken,
                       std::string_view endpoint, const nlohmann::ordered_json& request) {
  TRY_ASSIGN(const std::string token, serviceToken(client, loginURI, adminLoginToken));
  TRY_ASSIGN(const std::string body,
             postHTTPRequest(client, serviceEndpoint(loginURI, endpoint), request, token));
  auto answer = json_answer::decode<R>(body);
  // This failure comes after a 2xx answer, so for a revocation it does not show that the sessions
  // are still there.
  if (!answer) return fail(errorf("%v: %w", answer.error(), ErrInternal()));
  return answer;
}

}  // namespace

Result<AdminInitiatedListSessionsResponse> listUserSessions(http::Client& client, const url::URL& loginURI,
                                                            const AdminInitiatedListSessionsParams& params) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  // Both keys are sent whatever they hold, an empty page token included, and the page size is not
  // range-checked here.
  request["page_size"] = params.PageSize;
  request["page_token"] = params.PageToken;
  return adminRequest<AdminInitiatedListSessionsResponse>(client, loginURI, params.AdminLoginToken,
                                                          kListSessionsEndpoint, request);
}

Result<AdminInitiatedSessionRevocationResponse> revokeUserSessions(
    http::Client& client, const url::URL& loginURI, const AdminInitiatedSessionRevocationParams& params) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["user"] = params.User;
  return adminRequest<AdminInitiatedSessionRevocationResponse>(client, loginURI, params.AdminLoginToken,
                                                               kRevokeSessionsEndpoint, request);
}

}  // namespace orvane::identity
