/*
 * Builds credentials from environment variables, telling apart no keys at all, which lets the
 * search go on, and half a pair, which is an error.
 */
#include "auth/aws/environment_provider.hpp"

#include "platform/format.hpp"

namespace orvane::aws {

namespace {

// An empty first variable falls through to the alias just as an unset one does. Each field is
// looked up separately, so one pair may mix both spellings.
std::optional<std::string> either(const Environment& env, const char* name, const char* alias) {
  if (auto value = nonEmpty(env, name)) return value;
  return nonEmpty(env, alias);
}

}  // namespace

ProviderResult environmentCredentials(const Environment& env) {
  auto accessKeyId = either(env, "AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY");
  auto secretAccessKey = either(env, "AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY");
  if (!accessKeyId && !secretAccessKey) return std::nullopt;
  if (!accessKeyId)
    return fail("AWS_SECRET_ACCESS_KEY is set in the environment but AWS_ACCESS_KEY_ID is not");
  if (!secretAccessKey) {
    return fail("AWS_ACCESS_KEY_ID is set in the environment but AWS_SECRET_ACCESS_KEY is not");
  }
  Credentials credentials;
  credentials.accessKeyId = std::move(*accessKeyId);
  credentials.secretAccessKey = std::move(*secretAccessKey);
  // The token is optional, and its absence becomes an empty string.
  credentials.sessionToken = either(env, "AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN").value_or("");
  credentials.source = "environment";
  return credentials;
}

}  // namespace orvane::aws
