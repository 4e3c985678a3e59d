// The records and errors of the client's session and service-token
// operations (QenClient::SSOLogin, SSOLogout, RemoteBootstrap, the
// service-account and RC token exchanges, DeferRCToken, UndeferRCToken).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "identity/token_acquirer.hpp"
#include "platform/error.hpp"

namespace orvane::identity {

// "no active sessions found on this machine": SSOLogout found no stored
// login token.
const Error& ErrNoActiveSessions();

// Whether SSOLogin runs the browser on this machine (off) or the dialogue
// with a machine that has one (on).
enum class NoBrowser { off, on };

struct KubernetesSATokenExchangeResponse {
  std::string AccessToken;       // "access_token"
  std::string IssuedTokenType;   // "issued_token_type"
  std::string SubjectTokenType;  // "token_type": the exchange's token type
  std::int64_t ExpiresIn = 0;    // "expires_in", seconds
};

struct DelegatedRCTokenExchangeParams {
  std::string RCToken;
  // The actor; empty sends no actor at all.
  std::string KubernetesSAToken;
  std::string Audience;
};

struct QenSTSTokenExchangeResponse {
  std::string AccessToken;      // "access_token"
  std::string IssuedTokenType;  // "issued_token_type"
  std::string TokenType;        // "token_type"
  std::int64_t ExpiresIn = 0;   // "expires_in", seconds
};

struct DeferRCTokenParams {
  std::string RCToken;
  std::string KubernetesSAToken;
  DelegateMap Delegates;
  std::chrono::nanoseconds ExpiryWindow{0};
  bool AllowCapTTL = false;
};

struct DeferRCTokenResponse {
  std::string DeferredRCToken;
};

struct UndeferRCTokenParams {
  std::string DeferredRCToken;
  std::string KubernetesSAToken;
};

struct UndeferRCTokenResponse {
  std::string RCToken;
};

}  // namespace orvane::identity
