/*
 * Chooses the proxy, if any, for a request from the proxy environment values and the target URL.
 * proxyFor picks the value by scheme, parses it, and then asks useProxy whether the no-proxy list
 * exempts the target. That list is parsed again on each call, so nothing is kept between calls.
 * Hosts and entries are both lowered before they meet, and IP addresses are compared in one
 * 16-byte form, which lets both families share the matching code.
 */
#include "platform/proxy_environment.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::http {
namespace {

// An address in 16-byte form; IPv4 addresses are IPv4-mapped IPv6.
using IpBytes = std::array<unsigned char, 16>;

std::optional<IpBytes> parseIp(const std::string& text) {
  IpBytes bytes{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    bytes[10] = bytes[11] = 0xFF;
    std::copy_n(reinterpret_cast<const unsigned char*>(&v4), 4, bytes.begin() + 12);
    return bytes;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::copy_n(reinterpret_cast<const unsigned char*>(&v6), 16, bytes.begin());
    return bytes;
  }
  return std::nullopt;
}

bool isV4(const IpBytes& ip) {
  return std::all_of(ip.begin(), ip.begin() + 10, [](unsigned char b) { return b == 0; }) && ip[10] == 0xFF &&
         ip[11] == 0xFF;
}

bool isLoopback(const IpBytes& ip) {
  if (isV4(ip)) return ip[12] == 127;
  return std::all_of(ip.begin(), ip.begin() + 15, [](unsigned char b) { return b == 0; }) && ip[15] == 1;
}

struct Cidr {
  IpBytes network{};
  int prefixBits = 0;  // counted over the 16-byte form

  bool contains(const IpBytes& ip) const {
    for (int bit = 0; bit < prefixBits; ++bit) {
      const auto byte = static_cast<std::size_t>(bit / 8);
      const int mask = 0x80 >> (bit % 8);
      if ((ip[byte] & mask) != (network[byte] & mask)) return false;
    }
    return true;
  }
};

std::optional<Cidr> parseCidr(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto ip = parseIp(text.substr(0, slash));
  if (!ip) return std::nullopt;
  const std::string bitsText = text.substr(slash + 1);
  int bits = -1;
  const auto [end, error] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  // from_chars stops at the first character that is not a digit, so the end must be checked too,
  // or "8x" would pass as 8.
  if (bitsText.empty() || error != std::errc() || end != bitsText.data() + bitsText.size())
    return std::nullopt;
  // An IPv4 address only takes an IPv4 prefix length (and "::ffff:a.b.c.d" an IPv6 one).
  const bool v4Text = text.substr(0, slash).find(':') == std::string::npos;
  if (bits < 0 || bits > (v4Text ? 32 : 128)) return std::nullopt;
  // An IPv4 prefix sits behind the 96 fixed bits of the mapped form, so "/8" becomes 104. Even
  // "/0" then still requires an IPv4 address.
  return Cidr{*ip, v4Text ? bits + 96 : bits};
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return text;
}

std::string trimSpace(std::string_view text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Go's net.SplitHostPort for the forms NO_PROXY entries take.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& text) {
  // Splitting at the last colon turns "[::1]:8080" into "::1" and "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;  // a bare IPv6 address has no port
  }
  return std::pair{host, text.substr(colon + 1)};
}

struct IpRule {
  IpBytes ip{};
  std::string port;
};

struct DomainRule {
  std::string suffix;  // with a leading '.'
  std::string port;
  bool matchHost = false;  // the bare name matches too
};

struct NoProxyRules {
  bool all = false;
  std::vector<Cidr> cidrs;
  std::vector<IpRule> ips;
  std::vector<DomainRule> domains;
};

NoProxyRules parseNoProxy(const std::string& list) {
  NoProxyRules rules;
  std::string_view rest = list;
  while (true) {
    const auto comma = rest.find(',');
    std::string entry = lower(trimSpace(rest.substr(0, comma)));
    if (!entry.empty()) {
      if (entry == "*") {
        // A lone "*" makes the other entries irrelevant, so the rules gathered so far are dropped.
        NoProxyRules everything;
        everything.all = true;
        return everything;
      }
      if (const auto cidr = parseCidr(entry)) {
        rules.cidrs.push_back(*cidr);
      } else {
        std::string host = entry;
        std::string port;
        bool usable = true;
        if (const auto split = splitHostPort(entry)) {
          host = split->first;
          port = split->second;
          // An entry such as ":8080" names no host and is skipped; host[0] below relies on a
          // non-empty name.
          usable = !host.empty();
        }
        if (usable) {
          if (const auto ip = parseIp(host)) {
            rules.ips.push_back({*ip, port});
          } else {
            // "*.example.com" becomes ".example.com" and matches subdomains only. "example.com" is
            // stored with the same suffix but also matches the bare name.
            if (host.starts_with("*.")) host.erase(0, 1);
            const bool matchHost = host[0] != '.';
            rules.domains.push_back({matchHost ? "." + host : host, port, matchHost});
          }
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return rules;
}

bool useProxy(const NoProxyRules& rules, const std::string& host, const std::string& port) {
  // Local targets bypass the proxy whatever the list says. `host` must already be in lower case
  // and `port` filled in, because both are compared as plain text.
  if (host == "localhost") return false;
  const auto ip = parseIp(host);
  if (ip && isLoopback(*ip)) return false;
  if (rules.all) return false;
  if (ip) {
    for (const auto& cidr : rules.cidrs) {
      if (cidr.contains(*ip)) return false;
    }
    for (const auto& rule : rules.ips) {
      if (rule.ip == *ip && (rule.port.empty() || rule.port == port)) return false;
    }
  }
  for (const auto& rule : rules.domains) {
    // The leading dot makes the match stop at a label boundary: "a.example.com" ends with
    // ".example.com", while "badexample.com" does not.
    if (host.ends_with(rule.suffix) || (rule.matchHost && host == rule.suffix.substr(1))) {
      if (rule.port.empty() || rule.port == port) return false;
    }
  }
  return true;
}

Result<url::URL> parseProxy(const std::string& value) {
  auto parsed = url::parse(value);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    // A bare "host:port" reads as a scheme and opaque text: try it as http.
    if (auto withScheme = url::parse("http://" + value)) return withScheme;
  }
  if (!parsed) return fail(errorf("invalid proxy address %q: %v", value, parsed.error()));
  return parsed;
}

std::string envAny(const char* upper, const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    // An empty variable counts as unset, so an empty upper-case name still falls through to the
    // lower-case one.
    if (auto value = files::getEnv(name); value && !value->empty()) return *value;
  }
  return "";
}

}  // namespace

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return ProxyEnvironment{
      .httpProxy = envAny("HTTP_PROXY", "http_proxy"),
      .httpsProxy = envAny("HTTPS_PROXY", "https_proxy"),
      .noProxy = envAny("NO_PROXY", "no_proxy"),
      .cgi = files::getEnv("REQUEST_METHOD").has_value(),
  };
}

Result<std::optional<url::URL>> proxyFor(const ProxyEnvironment& environment, const url::URL& target) {
  std::string value;
  if (target.scheme == "https") {
    value = environment.httpsProxy;
  } else if (target.scheme == "http") {
    value = environment.httpProxy;
    // Under CGI a request's "Proxy" header arrives as HTTP_PROXY, so the value may come from the
    // requester instead of the system's configuration.
    if (!value.empty() && environment.cgi) {
      return fail("refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
    }
  }
  // Schemes other than http and https also end here, with success and no proxy.
  if (value.empty()) return std::optional<url::URL>();
  // Parsing comes before the exemption check, so a malformed proxy value fails even for a host on
  // the no-proxy list.
  TRY_ASSIGN(auto proxy, parseProxy(value));
  std::string port = target.port();
  // The default port lets an entry like "example.com:443" match an https URL that names no port.
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  if (!useProxy(parseNoProxy(environment.noProxy), lower(target.hostname()), port)) {
    return std::optional<url::URL>();
  }
  return std::optional<url::URL>(std::move(proxy));
}

}  // namespace orvane::http
