// Media types as a Content-Type field gives them: "type/subtype" and
// parameters, compared without regard to case as HTTP defines them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvane::http {

struct MediaType {
  // "type/subtype" in lower case.
  std::string type;
  // The parameters in the order given: names in lower case, values as given
  // with a quoted-string's quotes and escapes removed.
  std::vector<std::pair<std::string, std::string>> parameters;
};

// Parses a Content-Type value: a type and subtype of token characters
// separated by "/", then any number of ";"-separated name=value parameters,
// each value a token or a quoted-string, with blanks (spaces and tabs)
// allowed around each ";" and at the ends. Fails with "mime: no media type",
// "mime: expected slash after first token", "mime: expected token after
// slash", "mime: unexpected content after media subtype", or "mime: invalid
// media parameter" (the type is then still known to mediaTypeOf).
Result<MediaType> parseMediaType(std::string_view field);

// The lower-cased "type/subtype" of a Content-Type value, whatever its
// parameters (well formed or not), as Go's servers and clients decide what a
// body is; empty when the value has no valid type/subtype.
std::string mediaTypeOf(std::string_view field);

// Whether the Content-Type value (nothing: the field is absent) names
// `expected`, a lower-case "type/subtype".
bool hasMediaType(const std::optional<std::string>& field, std::string_view expected);

}  // namespace orvane::http
