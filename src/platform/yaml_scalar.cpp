/*
 * Decides what type an untagged plain YAML scalar has, and writes floating-point numbers back as
 * text. resolvePlainScalar looks at the first character to rule out most strings, then tries fixed
 * words, timestamps, integers and floats in that order; what nothing accepts stays a string. The
 * parsing helpers accept a text only when all of it matches, so a number with trailing characters
 * is not taken for a number. resolvesToNonString builds on the resolver and adds base-60 numbers,
 * which the resolver itself leaves as strings.
 */
#include "platform/yaml_scalar.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace orvane::yaml {
namespace {

// ---------------------------------------------------------------------------
// Plain scalar resolution (go-yaml v2 resolve.go).

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Go's strconv.ParseUint(text, 0, 64) on a text without sign.
bool parseUnsignedBase0(std::string_view text, unsigned long long& out) {
  if (text.empty()) return false;
  // The prefix picks the base: "0x1F" is 31 and "017" is octal 15. A lone "0" has no room for a
  // prefix and stays decimal.
  int base = 10;
  if (text.size() >= 2 && text[0] == '0') {
    // Setting bit 0x20 folds an upper-case letter to lower case, so "0X" works like "0x".
    char p = static_cast<char>(text[1] | 0x20);
    if (p == 'x')
      base = 16, text.remove_prefix(2);
    else if (p == 'o')
      base = 8, text.remove_prefix(2);
    else if (p == 'b')
      base = 2, text.remove_prefix(2);
    else
      base = 8, text.remove_prefix(1);
  }
  if (text.empty()) return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  // from_chars stops at the first character that does not fit, so the end pointer must be checked
  // too: "12a" would otherwise pass as 12.
  return ec == std::errc() && ptr == text.data() + text.size();
}

// Go's strconv.ParseInt(text, 0, 64).
bool parseSignedBase0(std::string_view text, long long& out) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned long long magnitude = 0;
  if (!parseUnsignedBase0(text, magnitude)) return false;
  constexpr unsigned long long kLimit = 1ULL << 63;
  if (negative) {
    if (magnitude > kLimit) return false;
    // 2^63 does not fit in a long long, so it cannot be converted and then negated; the lowest
    // value is given directly.
    out = magnitude == kLimit ? INT64_MIN : -static_cast<long long>(magnitude);
  } else {
    if (magnitude >= kLimit) return false;
    out = static_cast<long long>(magnitude);
  }
  return true;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool isYamlStyleFloat(std::string_view s) {
  // Keeps out forms that strtod would accept but YAML does not mean as numbers here, such as "inf"
  // or the hexadecimal "0x1p3". "5." and ".5" pass, a lone "." does not.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
  } else {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && isDigit(s[i])) ++i;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// Go's strconv.ParseFloat(text, 64) for the decimal forms reached here: the
// whole text must be consumed and the value must not overflow.
bool parseFloat(std::string_view text, double& out) {
  // strtod needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  if (copy.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return false;
  // ERANGE is also set for underflow; such a tiny value is accepted as strtod returns it, and only
  // an infinite one is refused.
  if (errno == ERANGE && std::isinf(value)) return false;
  out = value;
  return true;
}

// Reads 1 or 2 digits (Go's non-fixed getnum) into `out`.
bool readNumber(std::string_view s, size_t& i, int maxDigits, int& out) {
  size_t start = i;
  out = 0;
  // Stops after maxDigits and leaves `i` on the next character. In "2024-123-1" the month reads as
  // 12, and the caller then fails on finding '3' where '-' belongs.
  while (i < s.size() && isDigit(s[i]) && i - start < static_cast<size_t>(maxDigits)) {
    out = out * 10 + (s[i] - '0');
    ++i;
  }
  return i > start;
}

bool validDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  // By this rule 2000 is a leap year and 1900 is not, so "1900-2-29" is no date.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= limit;
}

// go-yaml v2's parseTimestamp: "2006-1-2", "2006-1-2 15:4:5.999999999" and
// "2006-1-2T15:4:5.999999999Z07:00" (also with a lower-case t).
bool isTimestamp(std::string_view s) {
  // Four year digits and a '-' are read by fixed index below, so five characters must exist.
  if (s.size() < 5) return false;
  for (size_t k = 0; k < 4; ++k)
    if (!isDigit(s[k])) return false;
  if (s[4] != '-') return false;
  size_t i = 5;
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month = 0, day = 0;
  if (!readNumber(s, i, 2, month) || i >= s.size() || s[i] != '-') return false;
  ++i;
  if (!readNumber(s, i, 2, day) || !validDate(year, month, day)) return false;
  if (i == s.size()) return true;
  char separator = s[i];
  if (separator != 'T' && separator != 't' && separator != ' ') return false;
  ++i;
  int hour = 0, minute = 0, second = 0;
  if (!readNumber(s, i, 2, hour) || hour > 23 || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readNumber(s, i, 2, minute) || minute > 59 || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readNumber(s, i, 2, second) || second > 59) return false;
  // The point is consumed only when a digit follows; otherwise it stays in place and the checks
  // below reject the text.
  if (i < s.size() && s[i] == '.' && i + 1 < s.size() && isDigit(s[i + 1])) {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  // The form with a space takes no zone, while the one with 'T' requires it: "2024-1-2 3:04:05" is
  // a timestamp, "2024-1-2T3:04:05" is not.
  if (separator == ' ') return i == s.size();
  if (i == s.size()) return false;
  if (s[i] == 'Z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  ++i;
  // A numeric offset must be exactly five characters after the sign, as in "+02:00".
  if (s.size() != i + 5 || !isDigit(s[i]) || !isDigit(s[i + 1]) || s[i + 2] != ':' || !isDigit(s[i + 3]) ||
      !isDigit(s[i + 4]))
    return false;
  return (s[i] - '0') * 10 + (s[i + 1] - '0') < 24 && (s[i + 3] - '0') * 10 + (s[i + 4] - '0') < 60;
}

bool isBase60Float(std::string_view s) {
  // ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < s.size() && s[i] == ':') {
    ++i;
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 2) ++i;
    if (i == start) return false;
    // A two-digit group must be below 60: "1:30" and "1:5" match, "1:60" does not.
    if (i - start == 2 && s[start] > '5') return false;
    ++groups;
  }
  // Without a ':' group the text is an ordinary number, which is not this function's concern.
  if (groups == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (isDigit(s[i]) || s[i] == '_')) ++i;
  }
  return i == s.size();
}

}  // namespace

PlainScalar resolvePlainScalar(std::string_view in) {
  using Kind = PlainScalar::Kind;
  PlainScalar result;
  static constexpr std::string_view kTrue[] = {"y",    "Y",    "yes", "Yes", "YES", "true",
                                               "True", "TRUE", "on",  "On",  "ON"};
  static constexpr std::string_view kFalse[] = {"n",     "N",     "no",  "No",  "NO", "false",
                                                "False", "FALSE", "off", "Off", "OFF"};
  static constexpr std::string_view kNull[] = {"", "~", "null", "Null", "NULL"};
  for (auto word : kNull)
    if (in == word) return {.kind = Kind::null};
  if (in.empty()) return result;
  char first = in[0];
  // Characters that can begin one of the words in the tables; a text that starts with none of
  // these, nor with a digit, a sign or a point, is a string at once.
  bool mapHint = std::strchr("yYnNtTfFoO~", first) != nullptr;
  bool digitHint = isDigit(first) || first == '+' || first == '-';
  if (!mapHint && !digitHint && first != '.') return result;
  // Words match in the listed spellings only, so "yES" stays a string.
  for (auto word : kTrue)
    if (in == word) return {.kind = Kind::boolean, .boolean = true};
  for (auto word : kFalse)
    if (in == word) return {.kind = Kind::boolean, .boolean = false};
  if (in == ".nan" || in == ".NaN" || in == ".NAN") return {.kind = Kind::floating, .floating = std::nan("")};
  if (in == ".inf" || in == ".Inf" || in == ".INF" || in == "+.inf" || in == "+.Inf" || in == "+.INF")
    return {.kind = Kind::floating, .floating = HUGE_VAL};
  if (in == "-.inf" || in == "-.Inf" || in == "-.INF") return {.kind = Kind::floating, .floating = -HUGE_VAL};
  if (first == '.') {
    double value = 0;
    if (parseFloat(in, value)) return {.kind = Kind::floating, .floating = value};
    return result;
  }
  // Texts past this point begin with a digit or a sign. A word such as "yesterday" passed the hint
  // but matched no table, and ends here as a string.
  if (!digitHint) return result;
  if (isTimestamp(in)) return {.kind = Kind::timestamp};
  // Underscores may group digits, so "1_000" is read as 1000. The first character is a digit or a
  // sign and is kept, so `plain` is never empty and `plain[0]` below is valid.
  std::string plain;
  for (char c : in)
    if (c != '_') plain += c;
  long long integer = 0;
  if (parseSignedBase0(plain, integer)) return {.kind = Kind::integer, .integer = integer};
  unsigned long long unsignedValue = 0;
  // Catches what is too large for a signed integer but fits in 64 bits, from 9223372036854775808
  // to 18446744073709551615.
  if (plain[0] != '-' &&
      parseUnsignedBase0(plain[0] == '+' ? std::string_view(plain).substr(1) : plain, unsignedValue))
    return {.kind = Kind::unsignedInteger, .unsignedInteger = unsignedValue};
  double value = 0;
  // Integers beyond 64 bits end up here as floats, and so does "08": its leading zero selects
  // octal, where 8 is no digit, but as a decimal float it reads as 8.
  if (isYamlStyleFloat(plain) && parseFloat(plain, value)) return {.kind = Kind::floating, .floating = value};
  auto parseBinary = [](std::string_view digits, unsigned long long& out) {
    if (digits.empty()) return false;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, 2);
    return ec == std::errc() && ptr == digits.data() + digits.size();
  };
  if (plain.starts_with("0b")) {
    if (parseBinary(std::string_view(plain).substr(2), unsignedValue)) {
      if (unsignedValue < (1ULL << 63))
        return {.kind = Kind::integer, .integer = static_cast<long long>(unsignedValue)};
      return {.kind = Kind::unsignedInteger, .unsignedInteger = unsignedValue};
    }
  } else if (plain.starts_with("-0b")) {
    if (parseBinary(std::string_view(plain).substr(3), unsignedValue) && unsignedValue <= (1ULL << 63))
      return {.kind = Kind::integer,
              .integer = unsignedValue == (1ULL << 63) ? INT64_MIN : -static_cast<long long>(unsignedValue)};
  }
  return result;
}

bool resolvesToNonString(std::string_view text) {
  // "1:30" counts as a non-string here although the resolver returns a string for it. Nulls and
  // timestamps count as well, being kinds of their own.
  return resolvePlainScalar(text).kind != PlainScalar::Kind::string || isBase60Float(text);
}

std::string formatFloat(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  // Zero is handled apart so that the sign of a negative zero is kept.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Shortest round-trip digits in Go's %g layout: %e when exp < -4 || exp >= 6.
  char buffer[64];
  // Without a precision to_chars writes the fewest digits that read back as the same value. It
  // adds no terminating NUL, so the string is built up to `end`.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);  // d.ddddde[+-]xx
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t ePos = sci.find('e');
  // The digits without their point; together with the exponent they are enough to lay the number
  // out either way.
  std::string digits;
  for (size_t i = 0; i < ePos; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exponent = std::atoi(sci.c_str() + ePos + 1);
  std::string out = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    int magnitude = std::abs(exponent);
    // The exponent has at least two digits: 0.00001 becomes "1e-05" and 1234567 becomes
    // "1.234567e+06".
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    // 0.00123 has digits "123" and exponent -3, so two zeros follow the point.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
    // The digits end at or before the units place, so zeros fill the rest: 1500 has digits "15"
    // and exponent 3, which takes 3 + 1 - 2 = 2 zeros.
    out += digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0');
  } else {
    // The point falls inside the digits: 12.5 has "125" and exponent 1, so two digits go before
    // it.
    out += digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
           digits.substr(static_cast<size_t>(exponent) + 1);
  }
  return out;
}

}  // namespace orvane::yaml
