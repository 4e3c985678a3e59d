// Query strings in the manner of Go's url.Values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace orvane::url {

// Query parameters: each key with its values in order; keys iterate sorted.
using Values = std::map<std::string, std::vector<std::string>>;

// Parses a query string ("a=1&b=2"). Malformed pairs are skipped and the first
// problem is returned beside the values it could read, as Go's ParseQuery.
struct ParsedQuery {
  Values values;
  std::optional<Error> error;
};
ParsedQuery parseQuery(std::string_view query);

// Encodes values as "a=1&b=x+y" with keys in ascending byte order (Go's Values.Encode).
std::string encodeQuery(const Values& values);

}  // namespace orvane::url
