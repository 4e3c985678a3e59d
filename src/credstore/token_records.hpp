// The records of the local credential store: the user's login token from the
// identity service and the audience-scoped tokens obtained with it, and the
// keys they are looked up by.
//
// A store accepts one record type and one key type; the interface passes both
// as variants, so a store handed the other store's record or key answers with
// an error of its own instead of a compile-time refusal.
#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace orvane::credstore {

struct LoginTokenRecord {
  std::string TokenValue;
  std::chrono::system_clock::time_point ExpiryTime;
  // The UTC offset ExpiryTime is written in (zero is written "Z"); a record
  // read from a file carries the offset the file gave.
  std::chrono::minutes ExpiryUTCOffset{0};
  bool operator==(const LoginTokenRecord&) const = default;
};

struct STSTokenRecord {
  std::string Audience;
  std::string TokenValue;
  std::chrono::system_clock::time_point ExpiryTime;
  std::chrono::minutes ExpiryUTCOffset{0};
  bool operator==(const STSTokenRecord&) const = default;
};

// There is one login token: its key has no fields.
struct LoginTokenRecordKey {
  bool operator==(const LoginTokenRecordKey&) const = default;
};

struct STSTokenRecordKey {
  std::string Audience;
  bool operator==(const STSTokenRecordKey&) const = default;
};

using TokenRecord = std::variant<LoginTokenRecord, STSTokenRecord>;
using TokenRecordKey = std::variant<LoginTokenRecordKey, STSTokenRecordKey>;

}  // namespace orvane::credstore
