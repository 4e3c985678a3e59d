// AWS Signature Version 4: canonical request, string to sign, signing key and
// signature, for presigned URLs (the signature in the query) and for signed
// requests (the signature in the Authorization header).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/aws/credentials.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The request to sign. Names and values are given plain (not percent-encoded).
struct SigningRequest {
  std::string method = "GET";
  // The Host header value: the host, with ":port" when the URL names one.
  std::string host;
  // The absolute path, "/" for the service root; each segment is encoded once.
  std::string path = "/";
  Parameters query;
  // Headers signed besides "host", with their values as they will be sent.
  Parameters headers;
  // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD" where the service allows it.
  std::string payloadHash;
};

// Where and when the signature applies.
struct SigningScope {
  std::string region;
  std::string service;
  std::chrono::system_clock::time_point time;
};

// Lower-case hex SHA-256 of `data`, as payload hashes are signed.
std::string sha256Hex(std::string_view data);
// Percent-encodes everything but the unreserved characters A-Z a-z 0-9 - _ . ~.
std::string uriEncode(std::string_view text);
// The time as the basic ISO 8601 form AWS signs with ("20150830T123600Z").
std::string amzDate(std::chrono::system_clock::time_point time);

// The raw signing key for the date (yyyymmdd), region and service.
std::string signingKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                       std::string_view service);

// The canonical query string: encoded names and values sorted by name, then value.
std::string canonicalQuery(const Parameters& query);

// The canonical request for `request` with the "host" header added to its
// signed headers.
std::string canonicalRequest(const SigningRequest& request);

// The presigned URL "https://HOST/PATH?QUERY&X-Amz-Signature=..." for the
// request, valid for `expires` (1 second to 7 days). The credentials' session
// token, when present, travels as X-Amz-Security-Token. The signed headers
// are not part of the URL: whoever sends it must send them with these values.
Result<std::string> presignUrl(const SigningRequest& request, const Credentials& credentials,
                               const SigningScope& scope, std::chrono::seconds expires);

// The headers that sign the request in place: "X-Amz-Date", "X-Amz-Security-Token"
// (with a session token) and "Authorization". The request's own headers must
// be sent as given.
Result<Parameters> signatureHeaders(const SigningRequest& request, const Credentials& credentials,
                                    const SigningScope& scope);

}  // namespace orvane::aws
