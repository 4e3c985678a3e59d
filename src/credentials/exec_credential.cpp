#include "credentials/exec_credential.hpp"

#include <cstdint>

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

void appendField(std::string& out, bool& first, const char* key, std::string_view value) {
  if (value.empty()) return;
  if (!first) out += ',';
  first = false;
  out += '"';
  out += key;
  out += "\":";
  appendJsonString(out, value);
}

// Floor division for the calendar arithmetic below.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Appends `value` in decimal, zero-padded to `width` digits, with a leading
// '-' for negative values (Go's appendInt).
void appendPadded(std::string& out, std::int64_t value, int width) {
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out += '-';
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

}  // namespace

std::string rfc3339Seconds(std::chrono::sys_seconds time) {
  const std::int64_t seconds = time.time_since_epoch().count();
  const std::int64_t days = floorDiv(seconds, 86400);
  const std::int64_t secondOfDay = seconds - days * 86400;
  // Civil date from a day count (proleptic Gregorian calendar), valid for the
  // whole range of the count.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floorDiv(shifted, 146097);
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::string out;
  appendPadded(out, year, 4);
  out += '-';
  appendPadded(out, month, 2);
  out += '-';
  appendPadded(out, day, 2);
  out += 'T';
  appendPadded(out, secondOfDay / 3600, 2);
  out += ':';
  appendPadded(out, secondOfDay / 60 % 60, 2);
  out += ':';
  appendPadded(out, secondOfDay % 60, 2);
  out += 'Z';
  return out;
}

std::string encodeExecCredential(const ExecCredentialStatus& status) {
  std::string out;
  out.reserve(256 + status.token.size() + status.clientCertificateData.size() + status.clientKeyData.size());
  out += "{\"kind\":";
  appendJsonString(out, kExecCredentialKind);
  out += ",\"apiVersion\":";
  appendJsonString(out, kExecCredentialAPIVersion);
  out += ",\"spec\":{\"interactive\":false},\"status\":{";
  bool first = true;
  if (status.expirationTimestamp)
    appendField(out, first, "expirationTimestamp", rfc3339Seconds(*status.expirationTimestamp));
  appendField(out, first, "token", status.token);
  appendField(out, first, "clientCertificateData", status.clientCertificateData);
  appendField(out, first, "clientKeyData", status.clientKeyData);
  out += "}}";
  return out;
}

}  // namespace orvane::credentials
