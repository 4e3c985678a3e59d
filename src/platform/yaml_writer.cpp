/*
 * Writes a JSON value as block-style YAML text. Emitter walks the value recursively: collections
 * set the indentation and write their signs and line starts, while each scalar gets a style,
 * checked against analyze, before one of four writers puts it out. They share the column, the
 * indent stack and two flags about the text just written, from which writeIndent and
 * writeIndicator decide whether a line break or a space is due. Each increaseIndent needs its
 * popIndent, and finish has to come last, since it moves the text out.
 */
#include "platform/yaml_writer.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/yaml_key_order.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::yaml {

namespace {

// ---------------------------------------------------------------------------
// The emitter: a small block-style subset of go-yaml v2's emitterc.go, kept
// close to its bookkeeping (column, whitespace, indention, indent stack) so
// that line breaks, folding and indentation come out the same.

constexpr int kBestIndent = 2;
constexpr int kBestWidth = 80;
constexpr size_t kMaxSimpleKeyLength = 128;

// Length in bytes of a UTF-8 character, read from its first byte. A stray continuation byte counts
// as 1, so that loops adding the width to their index always move on.
size_t width(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// Reads as 0 past the end, which lets the tests below look up to two bytes ahead without a bounds
// check.
unsigned char at(std::string_view v, size_t i) {
  return i < v.size() ? static_cast<unsigned char>(v[i]) : 0;
}

bool isSpace(std::string_view v, size_t i) {
  return at(v, i) == ' ';
}
bool isBreak(std::string_view v, size_t i) {
  unsigned char c = at(v, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && at(v, i + 1) == 0x85) ||
         (c == 0xE2 && at(v, i + 1) == 0x80 && (at(v, i + 2) == 0xA8 || at(v, i + 2) == 0xA9));
}
bool isBlank(std::string_view v, size_t i) {
  return at(v, i) == ' ' || at(v, i) == '\t';
}
bool isBlankz(std::string_view v, size_t i) {
  return isBlank(v, i) || isBreak(v, i) || i >= v.size();
}
// Tab and CR do not count as printable, nor do characters of four bytes, so a string with a tab or
// an emoji ends up escaped in double quotes. The ED test leaves out surrogates, the EF test the
// byte order mark, U+FFFE and U+FFFF.
bool isPrintable(std::string_view v, size_t i) {
  unsigned char c = at(v, i), n = at(v, i + 1), n2 = at(v, i + 2);
  return c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c == 0xC2 && n >= 0xA0) || (c > 0xC2 && c < 0xED) ||
         (c == 0xED && n < 0xA0) || c == 0xEE ||
         (c == 0xEF && !(n == 0xBB && n2 == 0xBF) && !(n == 0xBF && (n2 == 0xBE || n2 == 0xBF)));
}
bool isBom(std::string_view v, size_t i) {
  return at(v, i) == 0xEF && at(v, i + 1) == 0xBB && at(v, i + 2) == 0xBF;
}

enum class Style { plain, singleQuoted, doubleQuoted, literal };

struct Analysis {
  bool multiline = false;
  bool flowPlainAllowed = false;
  bool blockPlainAllowed = true;
  bool singleQuotedAllowed = true;
  bool blockAllowed = false;
};

// Most texts in a kubeconfig are names, addresses and base64 data: ASCII
// letters, digits and a few signs that are no indicator where they stand, with
// no space or line break. Their analysis needs no walk character by character;
// any other text gets none here.
std::optional<Analysis> analyzeSimple(std::string_view value) {
  if (value.empty() || value.starts_with("---") || value.starts_with("...")) return std::nullopt;
  bool colon = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '/' || c == '=' || c == '+' || c == '~')
      continue;
    // A dash is an indicator only first and followed by white space; a colon
    // only before white space, but always in flow style.
    if (c == '-' && (i > 0 || value.size() > 1)) continue;
    if (c == ':' && i + 1 < value.size()) {
      colon = true;
      continue;
    }
    return std::nullopt;
  }
  // These must match what the full walk in analyze finds for the same text: host:6443 may stand
  // plain in a block but not within flow brackets.
  return Analysis{.multiline = false,
                  .flowPlainAllowed = !colon,
                  .blockPlainAllowed = true,
                  .singleQuotedAllowed = true,
                  .blockAllowed = true};
}

// Gathers facts about the text in one pass and then strikes out the styles that would not read
// back. For example a#b and a:b may stay plain, while in "a #b" and "a: b" the sign touches white
// space and rules plain out.
Analysis analyze(std::string_view value) {
  Analysis a;
  if (value.empty()) return a;
  if (auto simple = analyzeSimple(value)) return *simple;
  bool blockIndicators = false, flowIndicators = false, lineBreaks = false, specialCharacters = false;
  bool leadingSpace = false, leadingBreak = false, trailingSpace = false, trailingBreak = false;
  bool breakSpace = false, spaceBreak = false, previousSpace = false, previousBreak = false;
  if (value.size() >= 3 && (value.starts_with("---") || value.starts_with("..."))) {
    blockIndicators = true;
    flowIndicators = true;
  }
  bool precededByWhitespace = true;
  for (size_t i = 0, w = 0; i < value.size(); i += w) {
    w = width(at(value, i));
    bool followedByWhitespace = i + w >= value.size() || isBlank(value, i + w) || isBreak(value, i + w);
    char c = value[i];
    // The indicators: some only at the start of the scalar, some anywhere, a
    // few only next to white space.
    const bool first = i == 0;
    switch (c) {
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
        flowIndicators = true;
        if (first) blockIndicators = true;
        break;
      case '?':
        flowIndicators = true;
        if (first && followedByWhitespace) blockIndicators = true;
        break;
      case ':':
        flowIndicators = true;
        if (followedByWhitespace) blockIndicators = true;
        break;
      case '#':
        if (first || precededByWhitespace) flowIndicators = blockIndicators = true;
        break;
      case '-':
        if (first && followedByWhitespace) flowIndicators = blockIndicators = true;
        break;
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '\'':
      case '"':
      case '%':
      case '@':
      case '`':
        if (first) flowIndicators = blockIndicators = true;
        break;
      default: break;
    }
    if (!isPrintable(value, i)) specialCharacters = true;
    if (isSpace(value, i)) {
      if (i == 0) leadingSpace = true;
      if (i + w == value.size()) trailingSpace = true;
      if (previousBreak) breakSpace = true;
      previousSpace = true;
      previousBreak = false;
    } else if (isBreak(value, i)) {
      lineBreaks = true;
      if (i == 0) leadingBreak = true;
      if (i + w == value.size()) trailingBreak = true;
      if (previousSpace) spaceBreak = true;
      previousSpace = false;
      previousBreak = true;
    } else {
      previousSpace = previousBreak = false;
    }
    precededByWhitespace = isBlankz(value, i);
  }
  a = {.multiline = lineBreaks,
       .flowPlainAllowed = true,
       .blockPlainAllowed = true,
       .singleQuotedAllowed = true,
       .blockAllowed = true};
  if (leadingSpace || leadingBreak || trailingSpace || trailingBreak)
    a.flowPlainAllowed = a.blockPlainAllowed = false;
  if (trailingSpace) a.blockAllowed = false;
  // Reading a quoted scalar drops spaces at the start of a continuation line, so a line break
  // followed by a space cannot go in single quotes. A literal block still keeps it.
  if (breakSpace) a.flowPlainAllowed = a.blockPlainAllowed = a.singleQuotedAllowed = false;
  // A space before a line break, or an unprintable character, leaves only double quotes.
  if (spaceBreak || specialCharacters)
    a.flowPlainAllowed = a.blockPlainAllowed = a.singleQuotedAllowed = a.blockAllowed = false;
  if (lineBreaks) a.flowPlainAllowed = a.blockPlainAllowed = false;
  if (flowIndicators) a.flowPlainAllowed = false;
  if (blockIndicators) a.blockPlainAllowed = false;
  return a;
}

class Emitter {
 public:
  std::string finish() {
    writeIndent();  // the document ends on a fresh line
    // A literal with kept trailing breaks at the very end has no closing sign of its own, so the
    // marker shows where the document stops.
    if (openEnded_) {
      writeIndicator("...", true, false, false);
      writeIndent();
    }
    return std::move(out_);
  }

  template <class Json>
  void node(const Json& value, bool mapping) {
    if (value.is_object()) {
      if (value.empty()) return emptyCollection("{", "}");
      return blockMapping(value);
    }
    if (value.is_array()) {
      if (value.empty()) return emptyCollection("[", "]");
      return blockSequence(value, mapping);
    }
    scalarNode(value);
  }

 private:
  template <class Json>
  void blockMapping(const Json& value) {
    increaseIndent(false, false);
    std::vector<std::pair<const std::string*, const Json*>> entries;
    entries.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    const auto less = [](const auto& a, const auto& b) { return naturalLess(*a.first, *b.first); };
    if (!std::is_sorted(entries.begin(), entries.end(), less))
      std::stable_sort(entries.begin(), entries.end(), less);
    for (const auto& [keyOf, valueOf] : entries) {
      const std::string& key = *keyOf;
      writeIndent();
      // A key of more than 128 bytes or with a line break is not put before a colon on one line;
      // it is written as "? key" with ": value" on a line below.
      bool simple = key.size() <= kMaxSimpleKeyLength && !analyze(key).multiline;
      if (simple) {
        stringScalar(key, true);
        writeIndicator(":", false, false, false);
      } else {
        writeIndicator("?", true, false, true);
        stringScalar(key, false);
        writeIndent();
        // The last argument keeps the line counted as indentation, so a nested block can begin
        // right after the sign.
        writeIndicator(":", true, false, true);
      }
      node(*valueOf, true);
    }
    popIndent();
  }

  template <class Json>
  void blockSequence(const Json& value, bool mappingContext) {
    // After "key:" indention_ is false and the dashes stay in the key's column; after the explicit
    // ":" of a long key it is true and they move in by two.
    increaseIndent(false, mappingContext && !indention_);
    for (const auto& item : value) {
      writeIndent();
      writeIndicator("-", true, false, true);
      node(item, false);
    }
    popIndent();
  }

  void emptyCollection(const char* open, const char* close) {
    writeIndicator(open, true, true, false);
    writeIndicator(close, false, false, false);
  }

  template <class Json>
  void scalarNode(const Json& value) {
    constexpr bool simpleKey = false;
    if (value.is_string()) return stringScalar(value.template get_ref<const std::string&>(), simpleKey);
    std::string text;
    // The unsigned test comes before the integer one because nlohmann's is_number_integer is also
    // true for unsigned values; the other way round 18446744073709551615 would be fetched as a
    // signed number and come out as -1.
    if (value.is_null())
      text = "null";
    else if (value.is_boolean())
      text = value.template get<bool>() ? "true" : "false";
    else if (value.is_number_unsigned())
      text = std::to_string(value.template get<std::uint64_t>());
    else if (value.is_number_integer())
      text = std::to_string(value.template get<std::int64_t>());
    else if (value.is_number_float())
      text = formatFloat(value.template get<double>());
    else
      text = "null";  // binary values do not occur in documents read from JSON or YAML
    // This goes past the type check in stringScalar: there the string "5" gets quotes so that it
    // stays a string, and here the number 5 must not.
    emitScalar(text, Style::plain, simpleKey);
  }

  // go-yaml's stringv: plain when the text reads back as a string, double
  // quotes when it would read as another type, a literal block for line breaks.
  void stringScalar(const std::string& text, bool simpleKey) {
    Style style = Style::plain;
    if (text.find('\n') != std::string::npos)
      style = Style::literal;
    else if (resolvesToNonString(text))
      style = Style::doubleQuoted;
    emitScalar(text, style, simpleKey);
  }

  // Takes the wanted style and falls back where the text does not allow it: plain to single to
  // double quotes, literal straight to double quotes. The order of the checks matters, as a text
  // with a tab passes through both steps.
  void emitScalar(std::string_view value, Style style, bool simpleKey) {
    Analysis a = analyze(value);
    if (simpleKey && a.multiline) style = Style::doubleQuoted;
    if (style == Style::plain) {
      if (!a.blockPlainAllowed) style = Style::singleQuoted;
      if (value.empty() && simpleKey) style = Style::singleQuoted;
    }
    if (style == Style::singleQuoted && !a.singleQuotedAllowed) style = Style::doubleQuoted;
    if (style == Style::literal && (!a.blockAllowed || simpleKey)) style = Style::doubleQuoted;
    // The extra level is for continuation lines and literal text: under a key in column 0 they
    // start in column 2, as they do for a scalar at the root.
    increaseIndent(true, false);
    switch (style) {
      case Style::plain: writePlain(value, !simpleKey); break;
      case Style::singleQuoted: writeSingleQuoted(value, !simpleKey); break;
      case Style::doubleQuoted: writeDoubleQuoted(value, !simpleKey); break;
      case Style::literal: writeLiteral(value); break;
    }
    popIndent();
  }

  // Folds long text at spaces: the line break replaces one space, and a reader turns it back into
  // one. It happens at the first single space once the column exceeds 80, so lines can run longer.
  // A simple key passes allowBreaks as false, since it must share a line with its colon.
  void writePlain(std::string_view value, bool allowBreaks) {
    if (!whitespace_) put(' ');
    if (std::all_of(value.begin(), value.end(),
                    [](char c) { return c != ' ' && static_cast<unsigned char>(c) < 0x80; })) {
      // No space to break at, and a column for each byte.
      out_.append(value);
      column_ += static_cast<int>(value.size());
      whitespace_ = false;
      indention_ = false;
      return;
    }
    bool spaces = false;
    for (size_t i = 0; i < value.size();) {
      if (isSpace(value, i)) {
        if (allowBreaks && !spaces && column_ > kBestWidth && !isSpace(value, i + 1)) {
          writeIndent();
          i += width(at(value, i));
        } else {
          write(value, i);
        }
        spaces = true;
      } else {
        write(value, i);
        indention_ = false;
        spaces = false;
      }
    }
    whitespace_ = false;
    indention_ = false;
  }

  void writeSingleQuoted(std::string_view value, bool allowBreaks) {
    writeIndicator("'", true, false, false);
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < value.size();) {
      if (isSpace(value, i)) {
        if (allowBreaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1 &&
            !isSpace(value, i + 1)) {
          writeIndent();
          i += width(at(value, i));
        } else {
          write(value, i);
        }
        spaces = true;
      } else if (isBreak(value, i)) {
        if (!breaks && value[i] == '\n') putBreak();
        writeBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) writeIndent();
        // A quote mark inside the text is doubled, the only escape this style has: 'x becomes
        // '''x'.
        if (value[i] == '\'') put('\'');
        write(value, i);
        indention_ = false;
        spaces = breaks = false;
      }
    }
    writeIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void writeDoubleQuoted(std::string_view value, bool allowBreaks) {
    writeIndicator("\"", true, false, false);
    bool spaces = false;
    for (size_t i = 0; i < value.size();) {
      unsigned char octet = at(value, i);
      if (!isPrintable(value, i) || isBom(value, i) || isBreak(value, i) || octet == '"' || octet == '\\') {
        // Decodes the character: the first byte gives its top bits and each following byte six
        // more. F0 9F 98 80 becomes 0x1F600 and is written as \U0001F600.
        size_t w = width(octet);
        char32_t v = w == 1 ? octet & 0x7F : w == 2 ? octet & 0x1F : w == 3 ? octet & 0x0F : octet & 0x07;
        for (size_t k = 1; k < w; ++k) v = (v << 6) + (at(value, i + k) & 0x3F);
        i += w;
        put('\\');
        switch (v) {
          case 0x00: put('0'); break;
          case 0x07: put('a'); break;
          case 0x08: put('b'); break;
          case 0x09: put('t'); break;
          case 0x0A: put('n'); break;
          case 0x0B: put('v'); break;
          case 0x0C: put('f'); break;
          case 0x0D: put('r'); break;
          case 0x1B: put('e'); break;
          case 0x22: put('"'); break;
          case 0x5C: put('\\'); break;
          case 0x85: put('N'); break;
          case 0xA0: put('_'); break;
          case 0x2028: put('L'); break;
          case 0x2029: put('P'); break;
          default: {
            int digits = 8;
            if (v <= 0xFF)
              put('x'), digits = 2;
            else if (v <= 0xFFFF)
              put('u'), digits = 4;
            else
              put('U');
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) put("0123456789ABCDEF"[(v >> k) & 0x0F]);
          }
        }
        spaces = false;
      } else if (isSpace(value, i)) {
        if (allowBreaks && !spaces && column_ > kBestWidth && i > 0 && i < value.size() - 1) {
          writeIndent();
          // The break stands for the current space; a second one would be dropped at the start of
          // the next line, so it is escaped with a backslash.
          if (isSpace(value, i + 1)) put('\\');
          i += width(at(value, i));
        } else {
          write(value, i);
        }
        spaces = true;
      } else {
        write(value, i);
        spaces = false;
      }
    }
    writeIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  // Needs at least one character, as last starts at size() - 1; stringScalar asks for this style
  // only when the text has a line feed.
  void writeLiteral(std::string_view value) {
    writeIndicator("|", true, false, false);
    // Block scalar hints: an indentation indicator for a leading blank, and the
    // chomping indicator for the trailing line breaks.
    if (isSpace(value, 0) || isBreak(value, 0))
      writeIndicator(std::string(1, '0' + kBestIndent), false, false, false);
    openEnded_ = false;
    size_t last = value.size() - 1;
    while (last > 0 && (at(value, last) & 0xC0) == 0x80) --last;
    // Chooses how the trailing breaks read back: "a\nb" gets -, "a\nb\n" no sign, and "a\n\n" or a
    // lone "\n" gets +. Without a sign a reader keeps just one final line break.
    if (!isBreak(value, last)) {
      writeIndicator("-", false, false, false);
    } else if (last == 0) {
      writeIndicator("+", false, false, false);
      openEnded_ = true;
    } else {
      size_t previous = last - 1;
      while (previous > 0 && (at(value, previous) & 0xC0) == 0x80) --previous;
      if (isBreak(value, previous)) {
        writeIndicator("+", false, false, false);
        openEnded_ = true;
      }
    }
    putBreak();
    // The header line is done. With indention_ still false, the first writeIndent below would add
    // an empty line to the text.
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < value.size();) {
      if (isBreak(value, i)) {
        writeBreak(value, i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) {
          writeIndent();
          breaks = false;
        }
        write(value, i);
        indention_ = false;
      }
    }
  }

  // Saves the current indent for popIndent and moves in by two. From the start value -1 a block
  // collection goes to 0, so the root is not indented, and a scalar goes to 2.
  void increaseIndent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ < 0)
      indent_ = flow ? kBestIndent : 0;
    else if (!indentless)
      indent_ += kBestIndent;
  }
  void popIndent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  void put(char c) {
    out_ += c;
    ++column_;
  }
  void putBreak() {
    out_ += '\n';
    column_ = 0;
  }
  // Copies one UTF-8 character.
  void write(std::string_view value, size_t& i) {
    size_t w = std::min(width(at(value, i)), value.size() - i);
    out_.append(value.substr(i, w));
    i += w;
    ++column_;
  }
  void writeBreak(std::string_view value, size_t& i) {
    if (value[i] == '\n') {
      putBreak();
      ++i;
    } else {
      size_t w = std::min(width(at(value, i)), value.size() - i);
      out_.append(value.substr(i, w));
      i += w;
      column_ = 0;
    }
  }
  // Moves to the indent column, on a new line unless the current one can still be used. After the
  // dash in "- a: 1" indention_ is still true and column 1 is below the indent 2, so one space is
  // added and the key stays on the dash's line.
  void writeIndent() {
    int indent = std::max(indent_, 0);
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) putBreak();
    while (column_ < indent) put(' ');
    whitespace_ = true;
    indention_ = true;
  }
  // Writes a sign, with a space before it if one is needed and not yet there. indention_ can stay
  // true here but not become true: both its old value and isIndention must be set.
  void writeIndicator(std::string_view indicator, bool needWhitespace, bool isWhitespace, bool isIndention) {
    if (needWhitespace && !whitespace_) put(' ');
    for (size_t i = 0; i < indicator.size();) write(indicator, i);
    whitespace_ = isWhitespace;
    indention_ = indention_ && isIndention;
    openEnded_ = false;
  }

  std::string out_;
  int column_ = 0;
  int indent_ = -1;
  std::vector<int> indents_;
  // True when the next text needs no separating space, as at the start of the output.
  bool whitespace_ = true;
  // True while the line holds only indentation and signs, such as a dash, that a nested block may
  // follow.
  bool indention_ = true;
  bool openEnded_ = false;
};

template <class Json>
std::string emitDocument(const Json& value) {
  Emitter emitter;
  emitter.node(value, false);
  return emitter.finish();
}

}  // namespace

// nlohmann::json holds its keys sorted and ordered_json in insertion order; blockMapping puts both
// in naturalLess order, so the stored order shows only between keys which that treats as equal.
std::string toYaml(const nlohmann::json& value) {
  return emitDocument(value);
}
std::string toYaml(const nlohmann::ordered_json& value) {
  return emitDocument(value);
}

}  // namespace orvane::yaml
