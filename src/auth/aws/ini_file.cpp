/*
 * Parses INI text into sections of key and value in one pass, line by line. Two pieces of state
 * carry over between lines: the section that settings go to, and whether an indented block is
 * being skipped. The first malformed line ends the parse with its number, and no partial result is
 * returned.
 */
#include "auth/aws/ini_file.hpp"

#include <algorithm>
#include <cctype>

#include "platform/format.hpp"

namespace orvane::aws {

namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<IniFile> parseIni(std::string_view text, std::string_view name) {
  IniFile file;
  IniSection* section = nullptr;
  bool inNestedBlock = false;  // after "key =" with no value
  std::size_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    // For a last line without a line break this steps past the end of the text, which stops the
    // loop.
    start = end + 1;
    ++lineNumber;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Indentation has to be read from the raw line, since trimming has removed it from the other.
    const bool indented = raw.front() == ' ' || raw.front() == '\t';
    // After "s3 =", an indented "max = 5" is skipped rather than stored as a setting of the
    // section.
    if (indented && inNestedBlock) continue;
    const auto error = [&](std::string_view what) {
      return fail(format("unable to parse %s: line %d: %s", name, lineNumber, what));
    };
    if (line.front() == '[') {
      // A lone "[" fails here, so the size is at least 2 when 2 is subtracted below.
      if (line.back() != ']') return error("section header without closing bracket");
      const std::string sectionName(trim(line.substr(1, line.size() - 2)));
      if (sectionName.empty()) return error("empty section name");
      // A repeated header reopens its section, and a repeated key then takes the later value.
      section = &file[sectionName];
      inNestedBlock = false;
      continue;
    }
    // Only the first equals sign splits, so "a = b=c" stores "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return error("expected \"key = value\"");
    if (section == nullptr) return error("setting outside of any section");
    // Keys are stored in lower case, so lookups must use that; section names keep their case.
    const std::string key = lowerCase(trim(line.substr(0, equals)));
    if (key.empty()) return error("setting without a key");
    const std::string_view value = trim(line.substr(equals + 1));
    inNestedBlock = value.empty();
    (*section)[key] = std::string(value);
  }
  return file;
}

}  // namespace orvane::aws
