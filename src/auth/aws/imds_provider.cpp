/*
 * Asks the instance metadata service for role credentials in up to three requests: a session
 * token, the role name, then that role's document. The token, when there is one, goes with both
 * later requests. An empty result means there is nothing to find here, while an error means the
 * service was there but did not answer as needed.
 */
#include "auth/aws/imds_provider.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "auth/aws/credential_document.hpp"
#include "auth/aws/endpoints.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

namespace {

constexpr const char* kTokenPath = "/latest/api/token";
constexpr const char* kRolesPath = "/latest/meta-data/iam/security-credentials/";
constexpr const char* kTokenHeader = "X-aws-ec2-metadata-token";

bool isTrue(const Environment& env, const char* name) {
  std::string value = nonEmpty(env, name).value_or("");
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value == "true";
}

std::string endpoint(const Environment& env) {
  if (auto url = nonEmpty(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT")) return *url;
  // The mode is compared exactly, unlike the true/false switches: "ipv6" selects the IPv4 address.
  if (nonEmpty(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE").value_or("") == "IPv6") {
    return "http://[fd00:ec2::254]";
  }
  return "http://169.254.169.254";
}

// Without a line break, find gives npos and substr keeps the whole text. Trailing carriage returns
// and spaces are cut so that the result fits a header or a path.
std::string firstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

ProviderResult instanceMetadataCredentials(const ProviderContext& context) {
  if (isTrue(context.env, "AWS_EC2_METADATA_DISABLED")) return std::nullopt;
  const std::string base = endpoint(context.env);
  http::Client& client = context.metadataClient();

  http::Request tokenRequest;
  tokenRequest.method = "PUT";
  tokenRequest.url = joinUrl(base, kTokenPath);
  // The token is asked to last 21600 seconds, which is six hours; it is used only within this
  // call.
  tokenRequest.headers.add("X-aws-ec2-metadata-token-ttl-seconds", "21600");
  auto tokenResponse = client.send(tokenRequest);
  if (!tokenResponse) return std::nullopt;  // no metadata service: not on EC2
  std::string token;
  if (tokenResponse->statusCode == 200) {
    // A 200 with a blank first line leaves the token empty, and the later requests then go out
    // without the header.
    token = firstLine(tokenResponse->body);
  } else if (tokenResponse->statusCode == 404 || tokenResponse->statusCode == 405) {
    if (isTrue(context.env, "AWS_EC2_METADATA_V1_DISABLED")) {
      return fail(
          format("instance metadata: no session token (%s) and IMDSv1 is disabled", tokenResponse->status));
    }
  } else {
    return fail(format("instance metadata: the token request was answered %s", tokenResponse->status));
  }

  // Both reads go through here, so they share the base address and the token header.
  const auto get = [&](const std::string& path) {
    http::Request request;
    request.url = joinUrl(base, path);
    if (!token.empty()) request.headers.add(kTokenHeader, token);
    return client.send(request);
  };
  auto roles = get(kRolesPath);
  // The service has already answered the token request, so a failed send is now an error rather
  // than a sign that it is absent.
  if (!roles) return fail(format("instance metadata: %v", roles.error()));
  if (roles->statusCode == 404) return std::nullopt;  // the instance has no role
  if (roles->statusCode != 200)
    return fail(format("instance metadata: the role list was answered %s", roles->status));
  const std::string role = firstLine(roles->body);
  if (role.empty()) return std::nullopt;
  // The name becomes the last path segment of the next URL. A slash, query, fragment or percent
  // sign in it would make that request address something else.
  if (role.find_first_of("/?#%") != std::string::npos) {
    return fail(format("instance metadata: invalid role name %q", role));
  }
  auto document = get(std::string(kRolesPath) + role);
  if (!document) return fail(format("instance metadata: %v", document.error()));
  if (document->statusCode != 200) {
    return fail(
        format("instance metadata: the credentials of role %q were answered %s", role, document->status));
  }
  // The metadata key table reads the session token from "Token" rather than "SessionToken".
  TRY_ASSIGN(Credentials credentials,
             credentialsFromJson(document->body, kMetadataKeys, "instance metadata"));
  credentials.source = "instance metadata";
  return credentials;
}

}  // namespace orvane::aws
