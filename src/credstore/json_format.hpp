// The two store files as compact JSON, keys in a fixed order, times as RFC
// 3339 text with nanoseconds and their own offset:
//   {"version":"1","token_expiry":"...","token":"..."}
//   {"version":"1","tokens":[{"audience":"...","token_expiry":"...","token":"..."}]}
// Reading is strict: only the first JSON value counts, and a key the record
// does not declare (matched ignoring letter case) makes the file invalid.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/time_text.hpp"

namespace orvane::credstore {

// The only file version there is.
inline constexpr const char* kFileVersion = "1";

struct LoginTokenJSONRecord {
  std::string Version;
  // A file without the key reads as the start of 1970 (long expired).
  time_text::OffsetTime TokenExpiry;
  std::string Token;
  bool operator==(const LoginTokenJSONRecord&) const = default;
};

struct STSTokenJSONRecord {
  std::string Audience;
  time_text::OffsetTime TokenExpiry;
  std::string Token;
  bool operator==(const STSTokenJSONRecord&) const = default;
};

struct STSTokenRecordsFile {
  std::string Version;
  // Oldest first; an empty list is written [].
  std::vector<STSTokenJSONRecord> STSTokens;
  bool operator==(const STSTokenRecordsFile&) const = default;
};

// The file's bytes. Fails when a time cannot be written in RFC 3339.
Result<std::string> encodeLoginTokenFile(const LoginTokenJSONRecord& record);
Result<std::string> encodeSTSTokenRecordsFile(const STSTokenRecordsFile& file);

// The record of a file's bytes, decoded strictly; the version is not checked
// here. Errors name the field ("LoginTokenJSONRecord.token") but never quote a
// token.
Result<LoginTokenJSONRecord> decodeLoginTokenFile(std::string_view text);
Result<STSTokenRecordsFile> decodeSTSTokenRecordsFile(std::string_view text);

}  // namespace orvane::credstore
