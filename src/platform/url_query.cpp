/*
 * Converts between query text and a sorted map of values, with the escaping left to queryUnescape
 * and queryEscape. A bad pair does not stop the parsing: its error is noted and the loop goes on
 * with the text after the next '&'.
 */
#include "platform/url_query.hpp"

#include "platform/url.hpp"

namespace orvane::url {

ParsedQuery parseQuery(std::string_view query) {
  ParsedQuery parsed;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      parsed.error = Error("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    // Without '=' the whole pair is the key and the value is empty, so "a" reads the same as "a=".
    auto key = queryUnescape(pair.substr(0, equals));
    auto value =
        queryUnescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!key || !value) {
      if (!parsed.error) parsed.error = !key ? key.error() : value.error();
      continue;
    }
    parsed.values[std::move(*key)].push_back(std::move(*value));
  }
  return parsed;
}

std::string encodeQuery(const Values& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    const std::string escapedKey = queryEscape(key);
    for (const auto& value : list) {
      // A written pair holds at least "=", so an empty `out` means that no pair came before. A key
      // with an empty list writes nothing.
      if (!out.empty()) out += '&';
      out += escapedKey + "=" + queryEscape(value);
    }
  }
  return out;
}

}  // namespace orvane::url
