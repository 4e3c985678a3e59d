/*
 * Turns the text of true/false and integer flags into values, with errors worded like those of
 * Go's strconv package. parseInt64Value takes off the sign, parseMagnitude reads the rest as an
 * unsigned number in the base its prefix selects, and the signed range is checked last.
 * FlagSet::set calls both parsers and wraps their errors.
 */
#include "cli/flag_values.hpp"

#include <limits>

#include "platform/format.hpp"

namespace orvane::cli {
namespace {

Error numberError(std::string_view function, std::string_view text, std::string_view reason) {
  return Error(format("strconv.%s: parsing %s: %s", function, quote(text), reason));
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// Underscores are accepted only between digits (a base prefix counts as a digit).
bool underscoresWellPlaced(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  std::size_t i = 0;
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    // Counting the prefix as a digit allows "0x_1f", while the '^' start refuses "_1".
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (isDecimalDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Kept apart because parseInt64Value words the two differently.
enum class Failure { syntax, range };

// The magnitude of an unsigned literal with base prefix detection; `text` has no sign.
std::expected<std::uint64_t, Failure> parseMagnitude(std::string_view text) {
  if (text.empty()) return std::unexpected(Failure::syntax);
  // The underscore check at the end needs the prefix that is removed below.
  const std::string_view whole = text;
  unsigned base = 10;
  if (text[0] == '0') {
    if (text.size() >= 3 && lower(text[1]) == 'b') {
      base = 2;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'o') {
      base = 8;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'x') {
      base = 16;
      text.remove_prefix(2);
    } else {
      // A leading zero alone means octal: "010" is 8, and "0" leaves no digits and gives 0. "0x"
      // also lands here and fails, because x is no octal digit.
      base = 8;
      text.remove_prefix(1);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The smallest value whose product with the base no longer fits: in base 2 it is 2^63, which
  // doubled is 2^64.
  const std::uint64_t cutoff = kMax / base + 1;
  std::uint64_t value = 0;
  bool sawUnderscore = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    if (isDecimalDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::unexpected(Failure::syntax);
    }
    if (digit >= base) return std::unexpected(Failure::syntax);
    if (value >= cutoff) return std::unexpected(Failure::range);
    value *= base;
    const std::uint64_t next = value + digit;
    // The product fits but adding the digit may wrap around, which shows as a smaller result.
    if (next < value) return std::unexpected(Failure::range);
    value = next;
  }
  if (sawUnderscore && !underscoresWellPlaced(whole)) return std::unexpected(Failure::syntax);
  return value;
}

}  // namespace

// Only these spellings count; "yes", "tRUE" and empty text fail.
Result<bool> parseBoolValue(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" || text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" || text == "False") {
    return false;
  }
  return fail(numberError("ParseBool", text, "invalid syntax"));
}

Result<std::int64_t> parseInt64Value(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    // One sign is removed, so "+-5" fails at the second.
    digits.remove_prefix(1);
  }
  const auto magnitude = parseMagnitude(digits);
  if (!magnitude && magnitude.error() == Failure::syntax) {
    return fail(numberError("ParseInt", text, "invalid syntax"));
  }
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the sign are out of range.
  if (!magnitude || (!negative && *magnitude >= kLimit) || (negative && *magnitude > kLimit)) {
    return fail(numberError("ParseInt", text, "value out of range"));
  }
  // For "-5" the unsigned result is 2^64 - 5, which converts to -5.
  if (negative) {
    // -2^63 has no positive counterpart, so negate in unsigned arithmetic.
    return static_cast<std::int64_t>(~*magnitude + 1);
  }
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace orvane::cli
