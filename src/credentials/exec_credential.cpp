/*
 * Builds the credential JSON by appending to one string instead of going through a JSON library,
 * which fixes the key order and the escaping. The constant parts are written literally, and the
 * status fields go through a helper that skips empty values and places the commas. Values are
 * escaped byte by byte for ASCII and rune by rune above it.
 */
#include "credentials/exec_credential.hpp"

#include <cstdint>

#include "platform/time_text.hpp"
#include "platform/utf8.hpp"

namespace orvane::credentials {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t codePoint) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xF];
}

// A JSON string as Go's encoder writes it: HTML-significant characters,
// control characters and the line and paragraph separators escaped, invalid
// UTF-8 replaced by U+FFFD.
void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, byte); break;
        default:
          if (byte < 0x20) {
            appendUnicodeEscape(out, byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++pos;
      continue;
    }
    const auto rune = utf8::decodeRune(text, pos);
    // Skipping a single byte lets decoding resume at the next one, so the bytes FF FE give two
    // replacement characters.
    if (!rune) {
      out += "\\ufffd";
      ++pos;
      continue;
    }
    if (rune->first == 0x2028 || rune->first == 0x2029) {
      appendUnicodeEscape(out, rune->first);
    } else {
      out.append(text.substr(pos, rune->second));
    }
    pos += rune->second;
  }
  out += '"';
}

// The caller shares `first` across the fields of one object. An empty value returns before
// touching it, so the next field written still gets no leading comma.
void appendField(std::string& out, bool& first, const char* key, std::string_view value) {
  if (value.empty()) return;
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
  appendJsonString(out, value);
}

}  // namespace

std::string encodeExecCredential(const ExecCredentialStatus& status) {
  std::string out;
  out.reserve(256 + status.token.size() + status.clientCertificateData.size() + status.clientKeyData.size());
  out += "{\"kind\":";
  appendJsonString(out, kExecCredentialKind);
  out += ",\"apiVersion\":";
  appendJsonString(out, kExecCredentialAPIVersion);
  out += ",\"spec\":{\"interactive\":false},\"status\":{";
  bool first = true;
  // Without an expiry `first` stays true, and the token opens the status object.
  if (status.expirationTimestamp)
    appendField(out, first, "expirationTimestamp", time_text::formatRFC3339(*status.expirationTimestamp));
  appendField(out, first, "token", status.token);
  appendField(out, first, "clientCertificateData", status.clientCertificateData);
  appendField(out, first, "clientKeyData", status.clientKeyData);
  out += "}}";
  return out;
}

}  // namespace orvane::credentials
