// The token exchange with the cluster's in-cluster token service (STS): an
// OAuth 2.0 token-exchange request as JSON over HTTPS, carried through the
// port-forward tunnel into one of the identity-service pods.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/random.hpp"
#include "sts/connection.hpp"

namespace orvane::sts {

// The caller's input.
struct STSParams {
  std::string Audience;          // the API server's URL: the audience asked for and the tunnel's way in
  std::string SubjectToken;      // the credential to exchange; also the tunnel's bearer credential
  std::string SubjectTokenType;  // the token-type URN of SubjectToken
  std::string CACert;            // PEM bundle of the cluster's CA
};

// The request body; its keys are written in this order.
struct TokenExchangeRequest {
  std::string GrantType;
  std::string Audience;
  std::string RequestedTokenType;
  std::string SubjectToken;
  std::string SubjectTokenType;
};

// The answer of the token service.
struct TokenExchangeResponse {
  std::string AccessToken;
  std::string IssuedTokenType;
  std::string TokenType;
  std::int32_t ExpiresIn = 0;
  std::string RefreshToken;
  std::string Error;
  std::string ErrorDescription;
};

// An issued token and its lifetime in seconds.
struct STSTokenResult {
  std::string token;
  std::int32_t expiresIn = 0;
};

inline constexpr const char* kSTSNamespace = "orvane-identity-service";
inline constexpr const char* kSTSEndpointsName = "qen";
inline constexpr std::uint32_t kSTSPort = 15001;
inline constexpr const char* kSTSTokenURL = "https://127.0.0.1:15001/sts/v1beta/token";
// The advice when the token service's certificate is not trusted.
inline constexpr const char* kTokenServiceCertificateHint =
    "The cluster's token service presented a certificate that the cluster's certificate authority does not "
    "vouch for, or that does not name the service. The exchange trusts only the certificateAuthorityData of "
    "the cluster in the login configuration, not the system's trust store: check that field with the "
    "cluster's administrators.";

// Opens one connection to the token service.
using DialFunction = std::function<Result<std::unique_ptr<Connection>>()>;

struct ExchangeOptions {
  // Bound on the whole exchange, so a token service that never answers cannot
  // keep the caller waiting for ever.
  std::chrono::milliseconds timeLimit{std::chrono::minutes(2)};
};

// Exchanges params.SubjectToken for a cluster token through a port-forward
// tunnel to the "qen" pods of "orvane-identity-service" on port 15001; the
// tunnel's WebSocket key and masks come from `random`, its HTTP clients from
// `makeClient`.
Result<STSTokenResult> STSToken(const STSParams& params, RandomSource& random,
                                const http::ClientMaker& makeClient);

// The exchange over connections opened by `dial`: POSTs the request to `url`
// through a client of `makeClient` with TLS that trusts only params.CACert
// and checks the server's name against the URL's host.
Result<STSTokenResult> stsTokenUsingDialContext(const STSParams& params, const std::string& url,
                                                const DialFunction& dial, const http::ClientMaker& makeClient,
                                                const ExchangeOptions& options = {});

// Interprets the token service's answer.
Result<STSTokenResult> stsTokenFromResponse(const http::Response& response);

// Decodes the answer leniently: unknown keys ignored, keys matched exactly and
// then ignoring case; expiresIn must be an integer that fits 32 bits.
Result<TokenExchangeResponse> decodeTokenExchangeResponse(std::string_view body);

// The JSON text of the request.
std::string encodeTokenExchangeRequest(const TokenExchangeRequest& request);

}  // namespace orvane::sts
