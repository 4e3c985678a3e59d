/*
 * Parses, writes and resolves URLs by the rules of Go's net/url. Parsing cuts off the fragment,
 * scheme, query and authority in turn until the path is left; the user info, host, path and
 * fragment are decoded by the rules of their own part, while the query stays as written. One
 * character test serves escaping and the checks made when reading. The path is held decoded, with
 * its escaped spelling beside it only where default escaping would not reproduce it, and writing
 * and resolving use the escaped form so that "%2F" does not turn into a separator.
 */
#include "platform/url.hpp"

#include <algorithm>

#include "platform/format.hpp"

namespace orvane::url {
namespace {

// The part of a URL a text belongs to, which decides what stays bare, what '+' means and whether
// the host checks apply.
enum class Mode { path, pathSegment, host, userPassword, queryComponent, fragment };

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHex accepts; others give meaningless numbers.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether a byte must be %-escaped in the given part of a URL (RFC 3986 with
// Go's exceptions).
bool shouldEscape(char c, Mode mode) {
  if (isAlphanumeric(c)) return false;
  // These stay bare in a host, among them the brackets and colons of "[::1]:80". The list also
  // governs reading: unescape refuses a bare ASCII character in a host that this function would
  // escape.
  if (mode == Mode::host) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"': return false;
      default: break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~': return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // Reserved characters depend on the part. A path escapes only '?', which would start the
      // query; a single segment also escapes '/', ';' and ','; a user name or password escapes the
      // characters that would end it.
      switch (mode) {
        case Mode::path: return c == '?';
        case Mode::pathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::userPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::queryComponent: return true;
        case Mode::fragment: return false;
        // Only '/', '?' and '@' get here, the others having been let through above; they end up
        // escaped.
        case Mode::host: break;
      }
      break;
    default: break;
  }
  if (mode == Mode::fragment && (c == '!' || c == '(' || c == ')' || c == '*')) return false;
  // What is left, such as '%', a space and non-ASCII bytes, is escaped.
  return true;
}

std::string escape(std::string_view text, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!shouldEscape(c, mode)) {
      out += c;
    } else if (c == ' ' && mode == Mode::queryComponent) {
      out += '+';
    } else {
      // The unsigned type keeps the shift from extending the sign of bytes above 0x7F: 0xE9
      // becomes "%E9".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 0xF];
    }
  }
  return out;
}

Error escapeError(std::string_view text) {
  return Error("invalid URL escape " + quote(text));
}

Result<std::string> unescape(std::string_view text, Mode mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '%') {
      // A '%' without two hex digits after it fails and is not kept as text. The error quotes up
      // to three characters, fewer at the end of the text.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) {
        return fail(escapeError(text.substr(i, 3)));
      }
      // In a host only non-ASCII bytes (and "%25" of IPv6 zones) may be escaped.
      if (mode == Mode::host && unhex(text[i + 1]) < 8 && text.substr(i, 3) != "%25") {
        return fail(escapeError(text.substr(i, 3)));
      }
      out += static_cast<char>(unhex(text[i + 1]) << 4 | unhex(text[i + 2]));
      i += 3;
      continue;
    }
    if (c == '+') {
      // '+' means a space only in a query: "a+b" decodes to "a b" there and stays "a+b" elsewhere.
      out += mode == Mode::queryComponent ? ' ' : '+';
    } else {
      // Non-ASCII bytes may stand bare in a host; only ASCII is held to the list in shouldEscape.
      if (mode == Mode::host && static_cast<unsigned char>(c) < 0x80 && shouldEscape(c, mode)) {
        return fail("invalid character " + quote(std::string_view(&text[i], 1)) + " in host name");
      }
      out += c;
    }
    ++i;
  }
  return out;
}

// Whether `text` could stand as an already escaped spelling. A '%' passes whatever follows it, so
// escapedPath still decodes the text to find bad escapes.
bool validEncoded(std::string_view text, Mode mode) {
  return std::all_of(text.begin(), text.end(), [mode](char c) {
    return std::string_view("!$&'()*+,;=:@[]%").find(c) != std::string_view::npos || !shouldEscape(c, mode);
  });
}

// Takes the port together with its colon. An empty text and a lone ":" both pass, and the number's
// size is not checked.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validUserInfo(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return isAlphanumeric(c) || std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

bool containsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Splits "scheme:rest"; a text that does not start with a valid scheme has none.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign cannot begin a scheme; such a text is treated as having none and is not
      // refused here.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      return std::pair{std::string(raw.substr(0, i)), raw.substr(i + 1)};
    }
    // Another character before any colon, such as the '/' of "/a:b", means that the colon belongs
    // to the path.
    break;
  }
  return std::pair{std::string(), raw};
}

Result<std::string> parseHost(std::string_view host) {
  // An IPv6 address has colons of its own, so the port is sought only after the closing bracket:
  // "[::1]:80" leaves ":80".
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos) return fail("missing ']' in host");
    const auto colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) return fail("invalid port " + quote(colonPort) + " after host");
  }
  return unescape(host, Mode::host);
}

Result<void> parseAuthority(std::string_view authority, URL& url) {
  // The last '@' divides, so one inside the user info does not shift the host: "a@b@c" is user
  // "a@b" at host "c".
  const auto at = authority.rfind('@');
  TRY_ASSIGN(url.host, parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1)));
  if (at == std::string_view::npos) return ok();
  const auto userInfo = authority.substr(0, at);
  if (!validUserInfo(userInfo)) return fail("net/url: invalid userinfo");
  UserInfo user;
  // The first colon ends the user name, so a password may contain more. Without one the password
  // stays unset, which is different from empty: writeUrl gives "u@" for the one and "u:@" for the
  // other.
  const auto colon = userInfo.find(':');
  TRY_ASSIGN(user.username, unescape(userInfo.substr(0, colon), Mode::userPassword));
  if (colon != std::string_view::npos) {
    TRY_ASSIGN(user.password, unescape(userInfo.substr(colon + 1), Mode::userPassword));
  }
  url.user = std::move(user);
  return ok();
}

Result<void> setPath(URL& url, std::string_view escaped) {
  TRY_ASSIGN(url.path, unescape(escaped, Mode::path));
  // "/a%20b" decodes to "/a b", which escapes back to the same text, so rawPath stays empty.
  // "/a%2Fb" decodes to "/a/b", which does not, so the original spelling is kept.
  url.rawPath = escape(url.path, Mode::path) == escaped ? "" : std::string(escaped);
  return ok();
}

// How strict the parser is: `request` refuses an empty text and a relative path, `reference` takes
// both.
enum class Via { reference, request };

Result<URL> parseWithoutFragment(std::string_view raw, Via via) {
  if (containsControlByte(raw)) return fail("net/url: invalid control character in URL");
  if (raw.empty() && via == Via::request) return fail("empty url");
  URL url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  TRY_ASSIGN(const auto split, splitScheme(raw));
  url.scheme = split.first;
  std::ranges::transform(url.scheme, url.scheme.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  std::string_view rest = split.second;
  // A single '?' at the very end is an empty query. forceQuery records it, since an empty rawQuery
  // could not tell "/a?" from "/a".
  if (rest.ends_with('?') && std::ranges::count(rest, '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.rawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // After a scheme, a rest without a leading slash, as in "mailto:x", is opaque: it is kept
  // undecoded and has no host or path.
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = rest;
      return url;
    }
    if (via == Via::request) return fail("invalid URI for request");
    // A colon in the first segment would read as a scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fail("first path segment in URL cannot contain colon");
    }
  }
  // "//" opens an authority after a scheme, and also without one in a reference such as
  // "//host/a". Without a scheme, "///a" is a path, and in a request so is "//a".
  if ((!url.scheme.empty() || (via == Via::reference && !rest.starts_with("///"))) &&
      rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    TRY(parseAuthority(authority, url));
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    // "file:/a" has a scheme but no "//"; the flag lets writeUrl give it back in that form.
    url.omitHost = true;
  }
  TRY(setPath(url, rest));
  return url;
}

Error parseError(std::string_view raw, const Error& cause) {
  return errorf("parse %q: %w", std::string(raw), cause);
}

std::pair<std::string, std::string> splitHostPort(std::string_view hostPort) {
  std::string_view host = hostPort;
  std::string_view port;
  // The last colon counts only when nothing but digits follow it. "[::1]" ends in ":1]", so it has
  // no port and only loses its brackets, giving "::1".
  if (const auto colon = host.rfind(':');
      colon != std::string_view::npos && validOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return {std::string(host), std::string(port)};
}

std::string writeUrl(const URL& url, bool redactPassword) {
  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (!url.opaque.empty()) {
    out += url.opaque;
  } else {
    if ((!url.scheme.empty() || !url.host.empty() || url.user) &&
        !(url.omitHost && url.host.empty() && !url.user)) {
      // With a scheme alone there is nothing for the slashes to introduce, so they are left out.
      if (!url.host.empty() || !url.path.empty() || url.user) out += "//";
      if (url.user) {
        out += escape(url.user->username, Mode::userPassword);
        if (url.user->password) {
          // A password that is set but empty is masked too. The user name is written in either
          // case.
          out +=
              ":" + (redactPassword ? std::string("***") : escape(*url.user->password, Mode::userPassword));
        }
        out += '@';
      }
      out += escape(url.host, Mode::host);
    }
    const std::string path = url.escapedPath();
    // Without the slash, host "h" and path "a" would run together as "ha".
    if (!path.empty() && path[0] != '/' && !url.host.empty()) out += '/';
    // A first segment with a colon would read as a scheme.
    if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) out += "./";
    out += path;
  }
  if (url.forceQuery || !url.rawQuery.empty()) out += "?" + url.rawQuery;
  if (!url.fragment.empty()) out += "#" + escape(url.fragment, Mode::fragment);
  return out;
}

}  // namespace

std::string URL::hostname() const {
  return splitHostPort(host).first;
}

std::string URL::port() const {
  return splitHostPort(host).second;
}

std::string URL::escapedPath() const {
  // rawPath counts only while it still decodes to `path`. If a caller changes `path` alone, the
  // stale spelling is ignored and the new path gets the default escaping.
  if (!rawPath.empty() && validEncoded(rawPath, Mode::path)) {
    const auto decoded = unescape(rawPath, Mode::path);
    if (decoded && *decoded == path) return rawPath;
  }
  // Default escaping would turn it into "%2A".
  if (path == "*") return "*";
  return escape(path, Mode::path);
}

std::string URL::toString() const {
  return writeUrl(*this, false);
}

std::string URL::redacted() const {
  return writeUrl(*this, true);
}

Result<URL> parse(std::string_view raw) {
  // The fragment goes first, so a '?', ':' or '/' after the '#' cannot be taken for a part of the
  // URL before it.
  const auto hash = raw.find('#');
  const std::string_view withoutFragment = raw.substr(0, hash);
  auto url = parseWithoutFragment(withoutFragment, Via::reference);
  if (!url) return fail(parseError(withoutFragment, url.error()));
  if (hash == std::string_view::npos) return url;
  auto fragment = unescape(raw.substr(hash + 1), Mode::fragment);
  if (!fragment) return fail(parseError(raw, fragment.error()));
  url->fragment = std::move(*fragment);
  return url;
}

// A '#' has no special meaning here and stays in the part where it stands.
Result<URL> parseRequestURI(std::string_view raw) {
  auto url = parseWithoutFragment(raw, Via::request);
  if (!url) return fail(parseError(raw, url.error()));
  return url;
}

URL resolveReference(const URL& base, const URL& reference) {
  URL url = reference;
  if (reference.scheme.empty()) url.scheme = base.scheme;
  // A reference with its own scheme, host or user takes at most the scheme from the base, but its
  // path still goes through resolvePath.
  if (!reference.scheme.empty() || !reference.host.empty() || reference.user) {
    (void)setPath(url, resolvePath(reference.escapedPath(), ""));
    return url;
  }
  if (!reference.opaque.empty()) {
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  // An empty reference or one like "#b" keeps the base's query. A bare "?" has forceQuery set and
  // so replaces that query with an empty one.
  if (reference.path.empty() && !reference.forceQuery && reference.rawQuery.empty()) {
    url.rawQuery = base.rawQuery;
    if (reference.fragment.empty()) url.fragment = base.fragment;
  }
  // An opaque base has no path to resolve against, so its opaque text is carried over whole.
  if (reference.path.empty() && !base.opaque.empty()) {
    url.opaque = base.opaque;
    url.user.reset();
    url.host.clear();
    url.path.clear();
    return url;
  }
  url.host = base.host;
  url.user = base.user;
  (void)setPath(url, resolvePath(base.escapedPath(), reference.escapedPath()));
  return url;
}

// For a single key or value, not a whole query, since separators are escaped too: "a b&c" becomes
// "a+b%26c".
std::string queryEscape(std::string_view text) {
  return escape(text, Mode::queryComponent);
}

// For one segment, not a whole path: "a/b c" becomes "a%2Fb%20c".
std::string pathEscape(std::string_view text) {
  return escape(text, Mode::pathSegment);
}

Result<std::string> queryUnescape(std::string_view text) {
  return unescape(text, Mode::queryComponent);
}

Result<std::string> pathUnescape(std::string_view text) {
  return unescape(text, Mode::pathSegment);
}

// `base` is a copy, so the caller's URL is unchanged. `element` joins the decoded path and is
// therefore plain text: a '%' in it is written as "%25".
URL joinURLPath(URL base, std::string_view element) {
  base.path = joinPath({base.path, std::string(element)});
  // The escaping of the old path says nothing about the new one.
  base.rawPath.clear();
  return base;
}

}  // namespace orvane::url
