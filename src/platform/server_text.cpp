#include "platform/server_text.hpp"

#include "platform/format.hpp"

namespace orvane {
namespace {

struct Cut {
  std::string_view shown;
  std::size_t restBytes = 0;
};

// At most kServerTextLimit bytes, ending on a character boundary when the
// text is valid UTF-8 there.
Cut cut(std::string_view text) {
  if (text.size() <= kServerTextLimit) return {text, 0};
  std::size_t end = kServerTextLimit;
  // Back up over continuation bytes (at most three) to the start of the cut character.
  for (std::size_t back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80;
       ++back) {
    --end;
  }
  if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = kServerTextLimit;  // not UTF-8 anyway
  return {text.substr(0, end), text.size() - end};
}

// quote()'s escapes without the quotes, and with backslashes and double
// quotes left as they are: quote()'s text read back escape by escape.
std::string escaped(std::string_view text) {
  const std::string quoted = quote(text);
  const std::string_view inner = std::string_view(quoted).substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      const char next = inner[i + 1];
      if (next == '\\' || next == '"') {
        out += next;
      } else {
        out += '\\';
        out += next;
      }
      ++i;
      continue;
    }
    out += inner[i];
  }
  return out;
}

std::string restText(const Cut& piece) {
  return piece.restBytes == 0 ? std::string() : format(" ... (%d more bytes)", piece.restBytes);
}

}  // namespace

std::string serverText(std::string_view text) {
  const Cut piece = cut(text);
  return escaped(piece.shown) + restText(piece);
}

std::string quotedServerText(std::string_view text) {
  const Cut piece = cut(text);
  return quote(piece.shown) + restText(piece);
}

}  // namespace orvane
