/*
 * Signs requests with a chain of text transformations: the request becomes a canonical text, its
 * hash goes into the string to sign, and a key derived from the secret signs that. presignUrl and
 * signatureHeaders share this path and differ in where the signing fields go: into the query or
 * into the headers. Both work on a copy of the request and must add those fields before signing,
 * since the signature covers them. The signature itself is added last. The receiver rebuilds the
 * same text, so a change of one byte in order, case or encoding makes the signature mismatch.
 */
#include "auth/aws/sigv4.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/crypto.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// Seven days, or 604800 seconds, the longest validity that Signature Version 4 allows for a
// presigned URL.
constexpr auto kMaxPresignValidity = std::chrono::seconds(7 * 24 * 3600);

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Header values are signed trimmed, with runs of spaces folded into one.
std::string canonicalHeaderValue(std::string_view value) {
  std::string out;
  bool pendingSpace = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t') {
      // Blanks are remembered, not written, until another character follows. Leading ones are
      // dropped because the output is still empty, trailing ones because nothing follows: "  a  b
      // " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

// Encodes the path segment by segment so that the slashes stay literal: "/a b/c" becomes
// "/a%20b/c".
std::string canonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string out;
  std::size_t start = 0;
  // Equality is allowed for a path that ends in a slash: the last pass then encodes an empty
  // segment and leaves the loop.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    out += uriEncode(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// Both parts come from one pass over the sorted headers, so the list of names always matches the
// lines.
struct HeaderBlock {
  std::string canonical;  // "name:value\n" lines
  std::string signedNames;
};

HeaderBlock canonicalHeaders(const SigningRequest& request) {
  Parameters all;
  all.emplace_back("host", request.host);
  for (const auto& [name, value] : request.headers)
    all.emplace_back(lowerCase(name), canonicalHeaderValue(value));
  // Names are in lower case by now, as the order requires. The sort is stable so that repeated
  // headers keep the order in which their values were given.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  HeaderBlock block;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0 && all[i].first == all[i - 1].first) {
      // Repeated headers are signed as one, their values joined by commas.
      block.canonical.pop_back();
      // The newline of the previous line was just removed, so the value extends it: "a:1" and
      // "a:2" become "a:1,2". The name is listed once.
      block.canonical += "," + all[i].second + "\n";
      continue;
    }
    if (!block.signedNames.empty()) block.signedNames += ";";
    block.signedNames += all[i].first;
    block.canonical += all[i].first + ":" + all[i].second + "\n";
  }
  return block;
}

// Gives, for example, "20150830/us-east-1/sts/aws4_request". The same text goes into the string to
// sign and the credential field, and its date and region must match those used for the signing
// key.
std::string credentialScope(const SigningScope& scope) {
  return amzDate(scope.time).substr(0, 8) + "/" + scope.region + "/" + scope.service + "/aws4_request";
}

// The canonical request enters as a hash only. The full time is signed, while the key depends on
// just its first eight characters, the day.
std::string signature(const std::string& canonical, const Credentials& credentials,
                      const SigningScope& scope) {
  const std::string date = amzDate(scope.time);
  const std::string stringToSign =
      std::string(kAlgorithm) + "\n" + date + "\n" + credentialScope(scope) + "\n" + sha256Hex(canonical);
  const std::string key =
      signingKey(credentials.secretAccessKey, date.substr(0, 8), scope.region, scope.service);
  return crypto::hexEncode(crypto::hmacSha256(key, stringToSign));
}

Result<void> checkInputs(const SigningRequest& request, const Credentials& credentials,
                         const SigningScope& scope) {
  // The session token isn't required: long-term keys have none, and the callers then leave its
  // field out.
  if (credentials.accessKeyId.empty() || credentials.secretAccessKey.empty()) {
    return fail("the credentials have no access key ID or no secret access key");
  }
  if (request.host.empty()) return fail("the request to sign has no host");
  if (scope.region.empty() || scope.service.empty())
    return fail("the signing scope has no region or service");
  return ok();
}

}  // namespace

std::string sha256Hex(std::string_view data) {
  return crypto::hexEncode(crypto::sha256(data));
}

std::string uriEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Taken as unsigned, because a negative char would be invalid for isalnum and would give a wrong
  // index after the shift. A slash, byte 0x2F, becomes "%2F".
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0xf]);
    }
  }
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // UTC, as the trailing Z promises; local time would shift the signed moment.
  gmtime_r(&t, &tm);
  char buffer[20];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

// Each HMAC result is the key of the next step, so the order date, region, service is fixed. The
// result is raw bytes, not hex, and is good for that one day, region and service.
std::string signingKey(std::string_view secretAccessKey, std::string_view date, std::string_view region,
                       std::string_view service) {
  const std::string dateKey = crypto::hmacSha256("AWS4" + std::string(secretAccessKey), date);
  const std::string regionKey = crypto::hmacSha256(dateKey, region);
  const std::string serviceKey = crypto::hmacSha256(regionKey, service);
  return crypto::hmacSha256(serviceKey, "aws4_request");
}

std::string canonicalQuery(const Parameters& query) {
  Parameters encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uriEncode(name), uriEncode(value));
  // Sorted after encoding, since the order must be that of the encoded bytes; pairs compare by
  // name first, then by value.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name + "=" + value;
  }
  return out;
}

std::string canonicalRequest(const SigningRequest& request) {
  const HeaderBlock headers = canonicalHeaders(request);
  // The header block already ends in a newline, so the one added after it makes the blank line
  // that the format requires before the signed names.
  return request.method + "\n" + canonicalPath(request.path) + "\n" + canonicalQuery(request.query) + "\n" +
         headers.canonical + "\n" + headers.signedNames + "\n" + request.payloadHash;
}

Result<std::string> presignUrl(const SigningRequest& request, const Credentials& credentials,
                               const SigningScope& scope, std::chrono::seconds expires) {
  TRY(checkInputs(request, credentials, scope));
  // Checked up front, so that no URL is made with a lifetime the service would refuse.
  if (expires < std::chrono::seconds(1) || expires > kMaxPresignValidity) {
    return fail(format("a presigned URL must be valid for 1 to %d seconds", kMaxPresignValidity.count()));
  }
  SigningRequest withAuth = request;
  withAuth.query.emplace_back("X-Amz-Algorithm", std::string(kAlgorithm));
  withAuth.query.emplace_back("X-Amz-Credential", credentials.accessKeyId + "/" + credentialScope(scope));
  withAuth.query.emplace_back("X-Amz-Date", amzDate(scope.time));
  withAuth.query.emplace_back("X-Amz-Expires", std::to_string(expires.count()));
  if (!credentials.sessionToken.empty()) {
    withAuth.query.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  }
  // Taken from the original request, which is enough: the copy differs in its query only, so its
  // headers are the same.
  withAuth.query.emplace_back("X-Amz-SignedHeaders", canonicalHeaders(request).signedNames);
  const std::string sig = signature(canonicalRequest(withAuth), credentials, scope);
  // Path and query go through the same functions as in the signed text, so the URL matches it byte
  // for byte. The signature is appended afterwards because it can't cover itself.
  return "https://" + request.host + canonicalPath(request.path) + "?" + canonicalQuery(withAuth.query) +
         "&X-Amz-Signature=" + sig;
}

Result<Parameters> signatureHeaders(const SigningRequest& request, const Credentials& credentials,
                                    const SigningScope& scope) {
  TRY(checkInputs(request, credentials, scope));
  // Room for all three fields at once: no reallocation between them (which g++
  // 12 at -O2 and above also reports as an access outside the old array).
  Parameters added;
  added.reserve(3);
  added.emplace_back("X-Amz-Date", amzDate(scope.time));
  if (!credentials.sessionToken.empty()) added.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  SigningRequest withDate = request;
  // The new fields are signed along with the request's own headers, so the time and session token
  // can't be altered in transit unnoticed.
  withDate.headers.insert(withDate.headers.end(), added.begin(), added.end());
  const std::string signedNames = canonicalHeaders(withDate).signedNames;
  const std::string sig = signature(canonicalRequest(withDate), credentials, scope);
  // Added after the signing copy was made, so the Authorization field isn't among the signed
  // headers. The caller gets the new fields only and adds them to its request.
  added.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" + credentials.accessKeyId +
                                          "/" + credentialScope(scope) + ", SignedHeaders=" + signedNames +
                                          ", Signature=" + sig);
  return added;
}

}  // namespace orvane::aws
