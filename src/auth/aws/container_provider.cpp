/*
 * Fetches credentials over HTTP from an endpoint that environment variables name. The URL is
 * settled first, then the authorization token, then one request is sent and its JSON body is read.
 * Having no endpoint configured is an empty result, while every failure after that point is an
 * error.
 */
#include "auth/aws/container_provider.hpp"

#include "auth/aws/credential_document.hpp"
#include "auth/aws/endpoints.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

namespace {

constexpr const char* kEcsEndpoint = "http://169.254.170.2";

// Plain http is accepted only for addresses that cannot leave the machine or
// the task: loopback and the container endpoints' link-local addresses.
bool allowedPlainHttpHost(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "169.254.170.2" ||
         host == "169.254.170.23" || host == "fd00:ec2::23";
}

// The file wins over the variable, and a file that cannot be read is an error, not a reason to try
// the variable. An empty result means that no header is sent.
Result<std::string> authorizationToken(const Environment& env) {
  if (auto path = nonEmpty(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto token = files::readRegularFile(*path, files::kMaxTokenFileBytes);
    if (!token) return fail(format("unable to read the container authorization token: %v", token.error()));
    while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
    return *token;
  }
  return nonEmpty(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN").value_or("");
}

}  // namespace

ProviderResult containerCredentials(const ProviderContext& context) {
  std::string url;
  if (auto relative = nonEmpty(context.env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    url = std::string(kEcsEndpoint) + *relative;
  } else if (auto full = nonEmpty(context.env, "AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    auto parts = splitUrl(*full);
    if (!parts) return fail(format("container credentials: %v", parts.error()));
    if (parts->scheme == "http" && !allowedPlainHttpHost(parts->host)) {
      return fail(format(
          "container credentials: the host of %q is not allowed: use https or a loopback address", *full));
    }
    url = *full;
  } else {
    // Nothing, not an error, so that a caller trying several providers can go on to the next.
    return std::nullopt;
  }
  http::Request request;
  request.url = url;
  TRY_ASSIGN(const std::string token, authorizationToken(context.env));
  // A line break would end the header early. Trailing ones were trimmed only from a token file, so
  // a variable's value that ends in a newline is refused here.
  if (token.find_first_of("\r\n") != std::string::npos) {
    return fail("container credentials: the authorization token holds a line break");
  }
  if (!token.empty()) request.headers.add("Authorization", token);
  auto response = context.metadataClient().send(request);
  if (!response) return fail(format("container credentials: %v", response.error()));
  if (response->statusCode != 200) {
    return fail(format("container credentials: the endpoint answered %s", response->status));
  }
  TRY_ASSIGN(Credentials credentials,
             credentialsFromJson(response->body, kMetadataKeys, "container credentials"));
  credentials.source = "container endpoint";
  return credentials;
}

}  // namespace orvane::aws
