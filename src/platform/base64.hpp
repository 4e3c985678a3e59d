// Base64 in the four forms Go's encoding/base64 offers: standard or URL-safe
// alphabet, with or without '=' padding.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::base64 {

enum class Alphabet { standard, urlSafe };
enum class Padding { padded, unpadded };

struct Encoding {
  Alphabet alphabet = Alphabet::standard;
  Padding padding = Padding::padded;
};

inline constexpr Encoding kStdEncoding{Alphabet::standard, Padding::padded};
inline constexpr Encoding kRawStdEncoding{Alphabet::standard, Padding::unpadded};
inline constexpr Encoding kURLEncoding{Alphabet::urlSafe, Padding::padded};
inline constexpr Encoding kRawURLEncoding{Alphabet::urlSafe, Padding::unpadded};

// The base64 text of `data`.
std::string encode(std::string_view data, Encoding encoding = kStdEncoding);

// Decodes `text` as Go's Encoding.DecodeString does: '\r' and '\n' anywhere are
// skipped; any other character outside the alphabet, missing or misplaced
// padding (or padding in an unpadded encoding) and trailing data fail with
// "illegal base64 data at input byte N".
Result<std::string> decode(std::string_view text, Encoding encoding = kStdEncoding);

}  // namespace orvane::base64
