/*
 * Posts a token with its type hint as a form and reports whether the service accepted the
 * revocation. The status is judged first, so a 2xx ends the call with the body unread. Only a
 * refusal is decoded, into a record private to this file whose keys recordTable lists, and its two
 * texts become the error.
 */
#include "identity/token_revocation_flow.hpp"

#include "identity/json_answer.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/service_request.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::identity {
namespace {

// The service's answer when it refuses a revocation.
struct revocationFailureResponse {
  std::string Error;
  std::string ErrorDescription;
};

record_codec::Table<revocationFailureResponse> recordTable(const revocationFailureResponse*) {
  using R = revocationFailureResponse;
  using namespace record_codec;
  return {"revocationFailureResponse",
          {textField("error", &R::Error), textField("error_description", &R::ErrorDescription)}};
}

}  // namespace

Result<void> tokenRevocationFlow(http::Client& client, const url::URL& loginURI,
                                 const TokenRevocationParams& params) {
  const url::URL target = serviceEndpoint(loginURI, kRevocationEndpoint);
  // The hint field is part of the form even when the hint is empty.
  const url::Values form{{"token", {params.Token}}, {"token_type_hint", {params.TokenTypeHint}}};
  auto response = client.send(formRequest(target, form));
  if (!response) return fail(errorf("reach server for revocation: %v", response.error()));
  // Must stay ahead of the decoding: a 200 whose body is not JSON would otherwise turn into a
  // failure.
  if (response->statusCode >= 200 && response->statusCode <= 299) return ok();
  auto decoded = json_answer::decode<revocationFailureResponse>(response->body);
  if (!decoded)
    return fail(errorf("parse failure response %s from server: %v", quotedServerText(response->body),
                       decoded.error()));
  return fail(format("revocation failure: server responded with: \"%s %s\"", serverText(decoded->Error),
                     serverText(decoded->ErrorDescription)));
}

}  // namespace orvane::identity
