/*
 * Expands Go-style format strings into text and into errors that keep their cause. One pass over
 * the format copies plain characters and lets each verb consume the next argument, which renders
 * itself according to its kind. Mistakes in a format become visible markers in the output instead
 * of failures. Building an error uses the same pass, which also reports the argument that is to
 * become the cause. Arguments refer to the caller's strings and errors without copying them, so
 * those must outlive the call.
 */
#include "platform/format.hpp"

#include <charconv>
#include <cstdio>

#include "platform/utf8.hpp"

namespace orvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes exactly `digits` lowercase digits, highest first and padded with zeros: 0xA with 4 digits
// shifts by 12, 8, 4 and 0 and gives "000a".
void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 0xF];
}

// A close approximation of Go's unicode.IsPrint for characters above ASCII:
// the C1 controls, format and separator characters that Go escapes.
bool isPrintable(char32_t rune) {
  if (rune < 0x20 || rune == 0x7F) return false;
  if (rune >= 0x80 && rune <= 0xA0) return false;
  if (rune == 0xAD) return false;
  if ((rune >= 0x2000 && rune <= 0x200F) || (rune >= 0x2028 && rune <= 0x202F) ||
      (rune >= 0x205F && rune <= 0x206F) || rune == 0x3000 || rune == 0xFEFF) {
    return false;
  }
  if (rune >= 0xE000 && rune <= 0xF8FF) return false;  // private use
  // The mask ignores the lowest bit and the plane, so this matches the last two code points of
  // every plane, such as U+FFFE, U+FFFF and U+1FFFE.
  if ((rune & 0xFFFE) == 0xFFFE) return false;         // non-characters
  return true;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = utf8::decodeRune(text, pos);
    // Only the one undecodable byte is escaped and skipped, and decoding resumes at the next, so
    // valid characters after it survive. A stray 0xFF becomes \xff.
    if (!decoded) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[pos]), 2);
      ++pos;
      continue;
    }
    const auto [rune, length] = *decoded;
    switch (rune) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (isPrintable(rune)) {
          out.append(text.substr(pos, length));
        } else if (rune < 0x20 || rune == 0x7F) {
          out += "\\x";
          appendHex(out, rune, 2);
        } else if (rune < 0x10000) {
          out += "\\u";
          appendHex(out, rune, 4);
        } else {
          out += "\\U";
          appendHex(out, rune, 8);
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

std::string FormatArg::defaultText() const {
  switch (kind_) {
    case Kind::text:
    case Kind::typeName: return std::string(text_);
    case Kind::signedInt: return std::to_string(signed_);
    case Kind::unsignedInt: return std::to_string(unsigned_);
    case Kind::floating: {
      char buffer[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // so 0.1 stays "0.1". It adds no terminator, hence the end pointer.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, floating_);
      return std::string(buffer, result.ptr);
    }
    case Kind::boolean: return signed_ != 0 ? "true" : "false";
    case Kind::nil: return "<nil>";
    case Kind::error: return error_->message();
  }
  return {};
}

std::string FormatArg::goTypeName() const {
  switch (kind_) {
    case Kind::text: return "string";
    case Kind::signedInt: return "int";
    case Kind::unsignedInt: return "uint";
    case Kind::floating: return "float64";
    case Kind::boolean: return "bool";
    case Kind::nil: return "<nil>";
    case Kind::error: return "*errors.errorString";
    case Kind::typeName: return std::string(text_);
  }
  return {};
}

// Verbs that suit the argument's kind return from the switch. Everything else, a mismatch or an
// unknown verb, reaches the marker at the end: %d given the text "abc" prints "%!d(string=abc)".
void FormatArg::append(std::string& out, char verb) const {
  switch (verb) {
    case 'T': out += goTypeName(); return;
    case 'q':
      if (kind_ == Kind::text || kind_ == Kind::error) {
        out += quote(defaultText());
        return;
      }
      break;
    case 'd':
      if (kind_ == Kind::signedInt || kind_ == Kind::unsignedInt) {
        out += defaultText();
        return;
      }
      break;
    case 'v':
    case 's':
    case 'w': out += defaultText(); return;
    default: break;
  }
  out += "%!";
  out += verb;
  out += '(' + goTypeName() + '=' + defaultText() + ')';
}

namespace {

// `wrapped` is null when no cause is wanted, and %w then acts like %v. Otherwise it must point to
// a null pointer, which is set to the error given for the first %w.
std::string formatInto(std::string_view format, std::initializer_list<FormatArg> args,
                       const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // The pass goes on after a missing argument, so the rest of the text is kept and each further
    // verb gets its own marker.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    // Only the first %w with an error sets the cause; later ones add just their text.
    if (verb == 'w' && wrapped != nullptr && *wrapped == nullptr && next->kind() == FormatArg::Kind::error) {
      *wrapped = next->error();
    }
    next->append(out, verb);
    ++next;
  }
  // Leftover arguments are listed with their default text: "a %s" with "x" and 5 gives "a
  // x%!(EXTRA 5)".
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out += ", ";
      next->append(out, 'v');
    }
    out += ')';
  }
  return out;
}

}  // namespace

std::string formatArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  return formatInto(format, args, nullptr);
}

Error errorfArgs(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string message = formatInto(format, args, &wrapped);
  if (wrapped != nullptr) return Error(std::move(message), *wrapped);
  // An error inserted with another verb gives its text only, but its advice
  // for the user still holds.
  for (const FormatArg& arg : args) {
    // The first error argument, in order, that has a hint supplies it; hints of later ones are
    // dropped.
    if (arg.kind() == FormatArg::Kind::error && !arg.error()->hint().empty())
      return Error(std::move(message)).withHint(arg.error()->hint());
  }
  return Error(std::move(message));
}

}  // namespace orvane
