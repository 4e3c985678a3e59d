/*
 * Converts between bytes and base64 text, three bytes to four characters. Both directions take
 * their alphabet from the Encoding; decode first turns it into a reverse table, then works group
 * by group until the text ends, padding closes it or an error stops it. An error returns no
 * partial output.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace orvane::base64 {
namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot clash with a real entry, as those run from 0 to 63.
constexpr std::uint8_t kInvalid = 0xFF;

std::string_view alphabetOf(Encoding encoding) {
  return encoding.alphabet == Alphabet::standard ? kStandardAlphabet : kUrlSafeAlphabet;
}

std::array<std::uint8_t, 256> decodeMap(Encoding encoding) {
  std::array<std::uint8_t, 256> map{};
  map.fill(kInvalid);
  const auto alphabet = alphabetOf(encoding);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    // Through unsigned char, since a plain char may be negative and would index outside the table.
    map[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return map;
}

Error corruptInput(std::size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

bool isNewline(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::string encode(std::string_view data, Encoding encoding) {
  const auto alphabet = alphabetOf(encoding);
  std::string out;
  // Exact for padded output, and enough for unpadded: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto byte = [&](std::size_t at) {
    // Without the unsigned char step, a byte from 0x80 up could sign-extend and spoil the other
    // bytes of the group.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at]));
  };
  for (; i + 3 <= data.size(); i += 3) {
    // "Man" becomes 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t value = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(value >> shift) & 0x3F];
  }
  const std::size_t remaining = data.size() - i;
  if (remaining == 0) return out;
  // One byte left gives two characters, two bytes give three; missing bits are zero. "M" becomes
  // "TQ", then "==" when padded.
  std::uint32_t value = byte(i) << 16;
  if (remaining == 2) value |= byte(i + 1) << 8;
  out += alphabet[(value >> 18) & 0x3F];
  out += alphabet[(value >> 12) & 0x3F];
  if (remaining == 2) out += alphabet[(value >> 6) & 0x3F];
  if (encoding.padding == Padding::padded) out.append(remaining == 2 ? 1 : 2, '=');
  return out;
}

Result<std::string> decode(std::string_view text, Encoding encoding) {
  const auto map = decodeMap(encoding);
  const bool padded = encoding.padding == Padding::padded;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::size_t at = 0;
  // One quantum of up to four characters per round, with Go's error offsets.
  while (at < text.size()) {
    std::array<std::uint8_t, 4> quantum{};
    std::size_t length = 4;
    bool done = false;
    for (int j = 0; j < 4; ++j) {
      if (at == text.size()) {
        if (j == 0) return out;
        // A single character holds six bits, less than a byte, so it fails even unpadded: "TWFuT"
        // reports byte 4, where the unfinished group starts.
        if (j == 1 || padded) return fail(corruptInput(at - static_cast<std::size_t>(j)));
        length = static_cast<std::size_t>(j);
        done = true;
        break;
      }
      const char c = text[at++];
      const std::uint8_t value = map[static_cast<unsigned char>(c)];
      if (value != kInvalid) {
        quantum[j] = value;
        continue;
      }
      if (isNewline(c)) {
        // Undoes the loop's increment, so a newline takes no place in the group.
        --j;
        continue;
      }
      // `at` has already moved past the character, hence the - 1 in its offset.
      if (!padded || c != '=') return fail(corruptInput(at - 1));
      // Padding: only after two or three characters, "==" after two.
      if (j < 2) return fail(corruptInput(at - 1));
      if (j == 2) {
        while (at < text.size() && isNewline(text[at])) ++at;
        if (at == text.size()) return fail(corruptInput(text.size()));
        if (text[at] != '=') return fail(corruptInput(at - 1));
        ++at;
      }
      while (at < text.size() && isNewline(text[at])) ++at;
      if (at < text.size()) return fail(corruptInput(at));
      // Only the characters before the padding count, so j is 2 or 3 here.
      length = static_cast<std::size_t>(j);
      done = true;
      break;
    }
    const std::uint32_t value = std::uint32_t{quantum[0]} << 18 | std::uint32_t{quantum[1]} << 12 |
                                std::uint32_t{quantum[2]} << 6 | std::uint32_t{quantum[3]};
    const char bytes[3] = {static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                           static_cast<char>(value)};
    // A group of n characters yields n - 1 bytes: "TQ==" has length 2 and gives "M". Bits left
    // over in the last character are dropped without a check.
    out.append(bytes, length - 1);
    if (done) break;
  }
  return out;
}

}  // namespace orvane::base64
