/*
 * Turns one JSON answer into a credentials record, with the caller's key table deciding which
 * spelling of each key is looked up. It leaves the source field empty, so a provider that calls it
 * sets that after it succeeds.
 */
#include "auth/aws/credential_document.hpp"

#include <nlohmann/json.hpp>

#include "platform/format.hpp"
#include "platform/time_text.hpp"

namespace orvane::aws {

Result<Credentials> credentialsFromJson(std::string_view body, const CredentialKeys& keys,
                                        std::string_view what, const char* member) {
  // With exceptions off, malformed text gives a discarded value, which is no object, so the next
  // check catches it together with arrays and scalars.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return fail(format("%s: the answer is not a JSON object", what));
  const nlohmann::json* document = &parsed;
  if (member != nullptr) {
    const auto it = parsed.find(member);
    if (it == parsed.end() || !it->is_object()) return fail(format("%s: the answer has no %s", what, member));
    document = &*it;
  }
  // A missing key and a value that is not a string both give "", so a numeric access key ID is
  // reported as absent, and a numeric session token is dropped without an error.
  const auto text = [&](const char* key) -> std::string {
    const auto it = document->find(key);
    return it != document->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials credentials;
  credentials.accessKeyId = text(keys.accessKeyId);
  if (credentials.accessKeyId.empty())
    return fail(format("%s: the answer has no %s", what, keys.accessKeyId));
  credentials.secretAccessKey = text(keys.secretAccessKey);
  if (credentials.secretAccessKey.empty()) {
    return fail(format("%s: the answer has no %s", what, keys.secretAccessKey));
  }
  credentials.sessionToken = text(keys.sessionToken);
  if (const auto it = document->find(keys.expiration); it != document->end() && !it->is_null()) {
    // An integer counts as milliseconds, so 1700000000000 is 2023-11-14T22:13:20Z. A fractional
    // number reaches the error branch.
    if (it->is_number_integer()) {
      credentials.expiration = time_text::timeSinceEpoch(std::chrono::milliseconds(it->get<long long>()));
    } else if (it->is_string()) {
      auto at = parseTimestamp(it->get<std::string>());
      if (!at) return fail(format("%s: %v", what, at.error()));
      credentials.expiration = *at;
    } else {
      return fail(format("%s: the answer's %s is neither a time nor a number", what, keys.expiration));
    }
  }
  return credentials;
}

}  // namespace orvane::aws
