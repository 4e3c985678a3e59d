// Slash-separated paths (URL paths, and Unix file paths alike) cleaned and
// joined lexically, as Go's path package does, and the merging of a reference path into a base path that
// resolving a URL reference needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::url {

// The shortest lexically equivalent slash-separated path (Go's path.Clean).
std::string cleanPath(std::string_view path);
// Joins the non-empty elements with '/' and cleans the result (Go's path.Join);
// "" when every element is empty.
std::string joinPath(const std::vector<std::string>& elements);

// The escaped path `ref` merged into the escaped path `base` with dot segments
// removed (RFC 3986 section 5.2, Go's resolvePath): an empty `ref` keeps
// `base`, a relative one replaces its last segment, an absolute one replaces it.
std::string resolvePath(std::string_view base, std::string_view ref);

}  // namespace orvane::url
