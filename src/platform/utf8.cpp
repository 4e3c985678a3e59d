/*
 * Decodes UTF-8 strictly, one sequence at a time; valid() steps through a text by the lengths
 * decodeRune returns. decodeRune reads the byte at `pos` unchecked, so `pos` must lie inside the
 * text.
 */
#include "platform/utf8.hpp"

namespace orvane::utf8 {

std::optional<std::pair<char32_t, std::size_t>> decodeRune(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(pos);
  if (first < 0x80) return std::pair{char32_t{first}, std::size_t{1}};
  std::size_t length = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, rune = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, rune = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, rune = first & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    rune = (rune << 6) | (next & 0x3F);
  }
  // `minimum` catches overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
  // reach.
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return std::nullopt;
  return std::pair{rune, length};
}

bool valid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decodeRune(text, pos);
    if (!decoded) return false;
    pos += decoded->second;
  }
  return true;
}

}  // namespace orvane::utf8
