// Block-style YAML output in the manner of kubectl and other Go programs that
// write YAML through sigs.k8s.io/yaml (go-yaml v2): the value is first a JSON
// document, then written with
//   - the keys of every mapping in natural order (a run of digits compares by
//     its numeric value; a non-letter sorts before a letter),
//   - sequences inside a mapping written "- item" at the key's indentation,
//   - strings left plain unless they would read back as another type (true,
//     yes, on, null, ~, numbers, timestamps, ...) or hold characters that
//     plain text cannot carry, in which case they are quoted as go-yaml
//     quotes them; strings with a line break as "|" literal blocks,
//   - long plain or quoted text folded at spaces past column 80,
//   - null as "null", an empty mapping as "{}" and an empty sequence as "[]".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orvane::yaml {

// The YAML text of `value`, ending with a newline. Strings are expected to be
// valid UTF-8 (as every string nlohmann::json holds after parsing).
std::string toYaml(const nlohmann::json& value);
std::string toYaml(const nlohmann::ordered_json& value);

// True when key `a` sorts before key `b` in the natural order that go-yaml
// gives mapping keys.
bool naturalLess(std::string_view a, std::string_view b);

// What a plain (unquoted) YAML scalar means under the YAML 1.1 rules go-yaml v2
// applies: null ("", ~, null), a boolean (y, yes, true, on, n, no, false, off
// in their usual spellings), an integer (decimal, 0x, 0o, 0b, leading-zero
// octal, underscores allowed), a float, a timestamp, or else a string.
struct PlainScalar {
  enum class Kind { null, boolean, integer, unsignedInteger, floating, timestamp, string };
  Kind kind = Kind::string;
  bool boolean = false;
  long long integer = 0;
  unsigned long long unsignedInteger = 0;
  double floating = 0;
};
PlainScalar resolvePlainScalar(std::string_view text);

// True when `text` written plain would read back as something other than a
// string (see resolvePlainScalar), or as a sexagesimal number like 1:20.
bool resolvesToNonString(std::string_view text);

// A float written as Go's strconv.FormatFloat(f, 'g', -1, 64) with go-yaml's
// ".inf", "-.inf" and ".nan".
std::string formatFloat(double value);

}  // namespace orvane::yaml
