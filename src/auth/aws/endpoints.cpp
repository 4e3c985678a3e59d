/*
 * Works out where a service request goes and how its URL and form body are spelled. Region checks
 * and host building are separate steps: the host functions paste the region in unchecked, so
 * validateRegion has to run first. The remaining helpers work on text alone and contact nothing.
 */
#include "auth/aws/endpoints.hpp"

#include <algorithm>
#include <cctype>

#include "platform/format.hpp"

namespace orvane::aws {

Result<void> validateRegion(std::string_view region) {
  // The 63 character limit is that of a DNS label. Testing for empty first keeps front and back
  // from being called on an empty view.
  const bool valid = !region.empty() && region.size() <= 63 && region.front() != '-' &&
                     region.back() != '-' && std::all_of(region.begin(), region.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                     });
  if (!valid) return fail(format("invalid AWS region %q", region));
  return ok();
}

std::string dnsSuffix(std::string_view region) {
  if (region.starts_with("cn-")) return "amazonaws.com.cn";
  // This prefix and the next cannot both match: "us-isob-east-1" has a "b" where "us-iso-" needs a
  // hyphen.
  if (region.starts_with("us-isob-")) return "sc2s.sgov.gov";
  if (region.starts_with("us-iso-")) return "c2s.ic.gov";
  return "amazonaws.com";
}

std::string stsRegionalHost(std::string_view region) {
  return "sts." + std::string(region) + "." + dnsSuffix(region);
}

std::optional<std::string> endpointOverride(const Environment& env, std::string_view serviceId) {
  // The switch is read before either URL, so it turns off the service's own override and the
  // general one alike. "TRUE" works as well as "true".
  if (auto ignore = nonEmpty(env, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) {
    std::string lower = *ignore;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "true") return std::nullopt;
  }
  if (auto url = nonEmpty(env, "AWS_ENDPOINT_URL_" + std::string(serviceId))) return url;
  return nonEmpty(env, "AWS_ENDPOINT_URL");
}

Result<UrlParts> splitUrl(std::string_view url) {
  const auto invalid = [&] { return fail(format("invalid URL %q", url)); };
  UrlParts parts;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return invalid();
  parts.scheme = std::string(url.substr(0, schemeEnd));
  std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (parts.scheme != "http" && parts.scheme != "https") return invalid();
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  parts.authority = std::string(rest.substr(0, authorityEnd));
  // Refusing "@" keeps user names and passwords out of the authority, and refusing white space
  // keeps line breaks out of it.
  if (parts.authority.empty() || parts.authority.find_first_of("@ \t\r\n") != std::string::npos)
    return invalid();
  if (parts.authority.front() == '[') {
    const std::size_t close = parts.authority.find(']');
    if (close == std::string::npos) return invalid();
    // For "[fd00:ec2::254]:80" the bracket closes at index 14, so 13 characters from index 1 give
    // "fd00:ec2::254". Cutting at the first colon, as below, would leave "[fd00".
    parts.host = parts.authority.substr(1, close - 1);
  } else {
    parts.host = parts.authority.substr(0, parts.authority.find(':'));
  }
  if (parts.host.empty()) return invalid();
  if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
    std::string_view path = rest.substr(authorityEnd);
    parts.path = std::string(path.substr(0, path.find_first_of("?#")));
  } else {
    parts.path = "/";
  }
  return parts;
}

std::string formEncode(const Parameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out.push_back('&');
    out += uriEncode(name) + "=" + uriEncode(value);
  }
  return out;
}

std::string joinUrl(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

}  // namespace orvane::aws
