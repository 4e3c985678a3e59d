// URLs in the manner of Go's net/url: parsing (strict request form or any
// reference), writing and escaping. Query strings are in url_query.hpp, the
// lexical path helpers of Go's path package in url_path.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/url_path.hpp"
#include "platform/url_query.hpp"

namespace orvane::url {

// The user name and optional password of a URL's authority.
struct UserInfo {
  std::string username;
  std::optional<std::string> password;
};

// A parsed URL. Text fields hold decoded values; `rawPath` keeps the original
// escaping of the path when it differs from the default one.
struct URL {
  std::string scheme;  // lower case
  std::string opaque;  // "mailto:x" and other non-hierarchical forms
  std::optional<UserInfo> user;
  std::string host;  // host or host:port, IPv6 in brackets
  std::string path;
  std::string rawPath;
  bool omitHost = false;    // "scheme:/path" with no authority
  bool forceQuery = false;  // a '?' with nothing after it
  std::string rawQuery;     // without the '?'
  std::string fragment;

  // The host without a port, IPv6 without brackets.
  std::string hostname() const;
  // The port text after the host, or "" when there is none.
  std::string port() const;
  // The path as it appears in the URL (rawPath when it is a valid escaping).
  std::string escapedPath() const;
  // The URL written out as Go's URL.String does (a password is written as is).
  std::string toString() const;
  // toString() with any password replaced by "***", for messages.
  std::string redacted() const;
};

// Parses any URL reference (absolute or relative) as Go's url.Parse does;
// errors read `parse "TEXT": REASON`.
Result<URL> parse(std::string_view raw);

// Parses a URL as received in an HTTP request (Go's url.ParseRequestURI): an
// absolute URL or an absolute path; no fragment is split off. A relative
// reference fails with `parse "TEXT": invalid URI for request`.
Result<URL> parseRequestURI(std::string_view raw);

// `reference` resolved against `base` (RFC 3986 section 5.2, as Go's
// URL.ResolveReference).
URL resolveReference(const URL& base, const URL& reference);

// Escapes text for a query component: space becomes '+' (Go's QueryEscape).
std::string queryEscape(std::string_view text);
// Escapes text for one path segment (Go's PathEscape).
std::string pathEscape(std::string_view text);
// Reverses queryEscape; '+' becomes a space. Fails on a bad %-escape with
// `invalid URL escape "%zz"`.
Result<std::string> queryUnescape(std::string_view text);
// Reverses pathEscape; '+' stays.
Result<std::string> pathUnescape(std::string_view text);

// `base` with `element` joined to its path by joinPath (so cleaned, without a
// trailing slash); scheme, user information, host, query and fragment kept.
URL joinURLPath(URL base, std::string_view element);

}  // namespace orvane::url
