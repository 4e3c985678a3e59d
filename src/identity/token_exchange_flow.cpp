/*
 * Runs a token exchange as one form POST and turns the answer into a record or an error. The
 * fields go through formRequest to the URL that serviceEndpoint makes, and the body comes back
 * through json_answer::decode, with recordTable pairing each JSON key with the member it fills.
 * Decoding comes before the status is judged, because success and refusal share one record type.
 */
#include "identity/token_exchange_flow.hpp"

#include "identity/json_answer.hpp"
#include "identity/service_endpoint.hpp"
#include "identity/service_request.hpp"
#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::identity {

// The parameter is unnamed and never read; its type alone selects this overload.
record_codec::Table<TokenExchangeResponse> recordTable(const TokenExchangeResponse*) {
  using R = TokenExchangeResponse;
  using namespace record_codec;
  return {"TokenExchangeResponse",
          {textField("access_token", &R::AccessToken), textField("issued_token_type", &R::IssuedTokenType),
           textField("token_type", &R::TokenType), integerField("expires_in", &R::ExpiresIn),
           textField("refresh_token", &R::RefreshToken), textField("error", &R::Error),
           textField("error_description", &R::ErrorDescription)}};
}

Result<TokenExchangeResponse> tokenExchangeFlow(http::Client& client, const url::URL& loginURI,
                                                const TokenExchangeFlowParams& params) {
  const url::URL target = serviceEndpoint(loginURI, kTokenExchangeEndpoint);
  url::Values form{
      {"grant_type", {std::string(kGrantTypeTokenExchange)}},
      {"audience", {params.Audience}},
      {"requested_token_type", {std::string(kTokenTypeAccessToken)}},
      {"subject_token", {params.SubjectToken}},
      {"subject_token_type", {params.SubjectTokenType}},
  };
  if (!params.ActorToken.empty()) {
    // Checked before anything is sent. The opposite case, a type without an actor token, is no
    // error: the type is just not sent.
    if (params.ActorTokenType.empty())
      return fail("actor token type must be provided when actor token is present in the request");
    form["actor_token"] = {params.ActorToken};
    form["actor_token_type"] = {params.ActorTokenType};
  }

  auto response = client.send(formRequest(target, form));
  if (!response) return fail(errorf("unable to reach server for token exchange: %w", response.error()));
  // The client hands over the whole body, so there is no separate read step to fail.
  auto decoded = json_answer::decode<TokenExchangeResponse>(response->body);
  // A body that does not decode fails whatever the status, so a 502 carrying an HTML page is
  // reported by its text, without the status.
  if (!decoded)
    return fail(
        errorf("unable to parse server's response %v: %w", serverText(response->body), decoded.error()));
  if (response->statusCode >= 200 && response->statusCode <= 299) return decoded;
  return fail(format("token exchange failed, server responded with %s Error: %s: %s", response->status,
                     serverText(decoded->Error), serverText(decoded->ErrorDescription)));
}

}  // namespace orvane::identity
