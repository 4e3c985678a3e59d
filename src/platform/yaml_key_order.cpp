#include "platform/yaml_key_order.hpp"

#include <cstdint>
#include <vector>

#include "platform/utf8.hpp"

namespace orvane::yaml {

namespace {

std::vector<char32_t> runes(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    auto rune = utf8::decodeRune(text, i);
    if (!rune) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(rune->first);
    i += rune->second;
  }
  return out;
}

bool isLetterRune(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // Letters outside ASCII: the common alphabetic blocks, without the Latin-1
  // signs and the two arithmetic signs among the letters.
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  return c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F);
}

bool isDigitRune(char32_t c) {
  return c >= '0' && c <= '9';
}

// An ASCII text as its runes, without decoding it.
struct AsciiRunes {
  std::string_view text;
  std::size_t size() const { return text.size(); }
  char32_t operator[](std::size_t i) const { return static_cast<unsigned char>(text[i]); }
};

bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <class Runes>
bool naturalLessOf(const Runes& ar, const Runes& br) {
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) continue;
    bool al = isLetterRune(ar[i]), bl = isLetterRune(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return bl;
    std::int64_t an = 0, bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && isDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    // Long digit runs wrap around as Go's int64 arithmetic does (keys sort
    // as kubectl sorts them), computed unsigned so that nothing overflows.
    const auto appendDigit = [](std::int64_t number, char32_t digit) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(number) * 10u + (digit - U'0'));
    };
    size_t ai = i, bi = i;
    for (; ai < ar.size() && isDigitRune(ar[ai]); ++ai) an = appendDigit(an, ar[ai]);
    for (; bi < br.size() && isDigitRune(br[bi]); ++bi) bn = appendDigit(bn, br[bi]);
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

}  // namespace

bool naturalLess(std::string_view aText, std::string_view bText) {
  // Keys are nearly always ASCII: compared as they stand, with no copy.
  if (isAscii(aText) && isAscii(bText)) return naturalLessOf(AsciiRunes{aText}, AsciiRunes{bText});
  return naturalLessOf(runes(aText), runes(bText));
}

}  // namespace orvane::yaml
