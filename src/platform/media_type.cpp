#include "platform/media_type.hpp"

#include <cstring>

namespace orvane::http {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// tchar of RFC 9110: visible ASCII except the delimiters.
bool isTokenChar(char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

// Reads past what is parsed; each read returns what it consumed.
struct Cursor {
  std::string_view rest;

  void skipBlanks() {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  }
  std::string_view token() {
    std::size_t n = 0;
    while (n < rest.size() && isTokenChar(rest[n])) ++n;
    const std::string_view read = rest.substr(0, n);
    rest.remove_prefix(n);
    return read;
  }
  bool take(char c) {
    if (rest.empty() || rest.front() != c) return false;
    rest.remove_prefix(1);
    return true;
  }
  // A quoted-string's content without quotes and escapes; nothing when it is
  // not closed or holds a control character.
  std::optional<std::string> quotedString() {
    if (!take('"')) return std::nullopt;
    std::string value;
    while (!rest.empty()) {
      char c = rest.front();
      rest.remove_prefix(1);
      if (c == '"') return value;
      if (c == '\\') {
        if (rest.empty()) return std::nullopt;
        c = rest.front();
        rest.remove_prefix(1);
      }
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
      value += c;
    }
    return std::nullopt;
  }
};

// "type/subtype" at the start of `cursor`, lower-cased, or the reason it is not there.
Result<std::string> typeAndSubtype(Cursor& cursor) {
  cursor.skipBlanks();
  const std::string_view type = cursor.token();
  if (type.empty()) return fail("mime: no media type");
  if (!cursor.take('/')) return fail("mime: expected slash after first token");
  const std::string_view subtype = cursor.token();
  if (subtype.empty()) return fail("mime: expected token after slash");
  return lowered(type) + "/" + lowered(subtype);
}

}  // namespace

Result<MediaType> parseMediaType(std::string_view field) {
  Cursor cursor{field};
  MediaType parsed;
  TRY_ASSIGN(parsed.type, typeAndSubtype(cursor));
  cursor.skipBlanks();
  if (!cursor.rest.empty() && cursor.rest.front() != ';') {
    return fail("mime: unexpected content after media subtype");
  }
  for (;;) {
    cursor.skipBlanks();
    if (cursor.rest.empty()) return parsed;
    if (!cursor.take(';')) return fail("mime: invalid media parameter");
    cursor.skipBlanks();
    if (cursor.rest.empty()) return parsed;    // a trailing ";" is allowed
    if (cursor.rest.front() == ';') continue;  // so is an empty parameter
    const std::string_view name = cursor.token();
    if (name.empty() || !cursor.take('=')) return fail("mime: invalid media parameter");
    std::string value;
    if (!cursor.rest.empty() && cursor.rest.front() == '"') {
      auto quoted = cursor.quotedString();
      if (!quoted) return fail("mime: invalid media parameter");
      value = std::move(*quoted);
    } else {
      value = std::string(cursor.token());
      if (value.empty()) return fail("mime: invalid media parameter");
    }
    parsed.parameters.emplace_back(lowered(name), std::move(value));
  }
}

std::string mediaTypeOf(std::string_view field) {
  Cursor cursor{field};
  auto type = typeAndSubtype(cursor);
  if (!type) return {};
  // What follows the type must at least be a parameter list or nothing.
  cursor.skipBlanks();
  if (!cursor.rest.empty() && cursor.rest.front() != ';') return {};
  return std::move(*type);
}

bool hasMediaType(const std::optional<std::string>& field, std::string_view expected) {
  return field && mediaTypeOf(*field) == expected;
}

}  // namespace orvane::http
