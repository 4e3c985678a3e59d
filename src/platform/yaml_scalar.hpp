// Plain YAML scalars as go-yaml v2 (and so sigs.k8s.io/yaml and kubectl)
// reads and writes them: what an unquoted scalar resolves to, which strings
// must be quoted to read back as strings, and how floats are written.
#pragma once

#include <string>
#include <string_view>

namespace orvane::yaml {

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
