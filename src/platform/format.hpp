// Message formatting with the verbs the program's messages use:
//   %v  default text (an error's message, "<nil>" for nullptr)
//   %s  text            %d  decimal integer
//   %q  double-quoted string with Go-style escapes (see quote())
//   %w  like %v, and errorf() keeps the error as the cause of the new error
//   %T  the type name of the value (see TypeName)
//   %%  a percent sign
// A verb whose argument is missing prints "%!v(MISSING)"; extra arguments are
// appended as "%!(EXTRA ...)", so a faulty format never crashes.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane {

// An argument that names a type for %T (and prints that name for %v), for
// values whose type is described in the program's own words, such as the type
// of a decoded JSON value.
struct TypeName {
  std::string name;
};

class FormatArg {
 public:
  enum class Kind { text, signedInt, unsignedInt, floating, boolean, nil, error, typeName };

  FormatArg(std::string_view text) : kind_(Kind::text), text_(text) {}  // NOLINT(google-explicit-constructor)
  FormatArg(const std::string& text) : kind_(Kind::text), text_(text) {}   // NOLINT
  FormatArg(const char* text) : kind_(Kind::text), text_(text) {}          // NOLINT
  FormatArg(bool value) : kind_(Kind::boolean), signed_(value ? 1 : 0) {}  // NOLINT
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) FormatArg(I value)
      : kind_(Kind::signedInt), signed_(value) {}  // NOLINT
  template <std::unsigned_integral I>
  requires(!std::same_as<I, bool>) FormatArg(I value)
      : kind_(Kind::unsignedInt), unsigned_(value) {}                           // NOLINT
  FormatArg(double value) : kind_(Kind::floating), floating_(value) {}          // NOLINT
  FormatArg(std::nullptr_t) : kind_(Kind::nil) {}                               // NOLINT
  FormatArg(const Error& err) : kind_(Kind::error), error_(&err) {}             // NOLINT
  FormatArg(const TypeName& type) : kind_(Kind::typeName), text_(type.name) {}  // NOLINT

  Kind kind() const { return kind_; }
  const Error* error() const { return error_; }
  // Appends the value formatted with `verb` to `out`.
  void append(std::string& out, char verb) const;

 private:
  std::string defaultText() const;
  std::string goTypeName() const;

  Kind kind_;
  std::string_view text_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double floating_ = 0;
  const Error* error_ = nullptr;
};

std::string formatArgs(std::string_view format, std::initializer_list<FormatArg> args);

// Formats `format` with `args` (see the verbs above).
template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, {FormatArg(args)...});
}

// Builds an error from a format. When the format has a %w verb, the error given
// for it becomes the cause of the new error. The new error keeps the hint of
// an error argument, whatever its verb.
Error errorfArgs(std::string_view format, std::initializer_list<FormatArg> args);

template <class... Args>
Error errorf(std::string_view fmt, const Args&... args) {
  return errorfArgs(fmt, {FormatArg(args)...});
}

// Go's strconv.Quote: a double-quoted string in which \a \b \f \n \r \t \v \\ \"
// are escaped, other control characters become \xNN, invalid UTF-8 bytes \xNN,
// other non-printable characters \uNNNN or \UNNNNNNNN; printable characters stay.
std::string quote(std::string_view text);

}  // namespace orvane
