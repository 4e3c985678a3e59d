// The combo token: the ID token and the access token carried together in the
// single bearer-token slot of an ExecCredential, as a protocol-buffers
// `BearerToken` message encoded as standard padded base64.
//
//   message OIDCComboToken { string id_token = 1; string access_token = 2; }
//   message BearerToken { oneof token { OIDCComboToken oidc_combo_token = 1; } }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::credentials {

struct OIDCComboToken {
  std::string id_token;
  std::string access_token;

  const std::string& GetIdToken() const { return id_token; }
  const std::string& GetAccessToken() const { return access_token; }
};

struct BearerToken {
  std::optional<OIDCComboToken> oidc_combo_token;  // the only member of the oneof `token`

  const OIDCComboToken* GetOidcComboToken() const { return oidc_combo_token ? &*oidc_combo_token : nullptr; }
};

// The protocol-buffers binary form: field 1 of BearerToken always written;
// the embedded fields only when not empty. Fails when a text is not valid UTF-8.
Result<std::string> serializeBearerToken(const BearerToken& token);

// Parses the binary form (the cluster side's view; used to check what we send).
Result<BearerToken> parseBearerToken(std::string_view bytes);

// The text form of a combo token for the given tokens; failures read
// "could not encode combo token: %v".
Result<std::string> EncodedComboToken(std::string_view idToken, std::string_view accessToken);

}  // namespace orvane::credentials
