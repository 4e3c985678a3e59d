// UTF-8 decoding and validation.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orvane::utf8 {

// Decodes one UTF-8 sequence at `pos`: the code point and its length in bytes,
// or nothing for an invalid sequence (overlong forms, surrogates and values
// past U+10FFFF are invalid).
std::optional<std::pair<char32_t, std::size_t>> decodeRune(std::string_view text, std::size_t pos);

// True when the whole text is valid UTF-8.
bool valid(std::string_view text);

}  // namespace orvane::utf8
