// Where the AWS services live: the regional STS host, the standard endpoint
// overrides, and the small URL and form helpers the service clients share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/aws/credentials.hpp"
#include "auth/aws/sigv4.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

// A region is a DNS label: lower-case letters, digits and inner hyphens.
// Fails with "invalid AWS region %q".
Result<void> validateRegion(std::string_view region);

// The DNS suffix of the region's partition: "amazonaws.com.cn" for the China
// regions ("cn-..."), "c2s.ic.gov" and "sc2s.sgov.gov" for the isolated ones,
// "amazonaws.com" for the others (the standard and GovCloud partitions).
std::string dnsSuffix(std::string_view region);

// The regional STS host, "sts.REGION.SUFFIX".
std::string stsRegionalHost(std::string_view region);

// The endpoint override for a service as the AWS tools read it:
// AWS_ENDPOINT_URL_<SERVICE> (e.g. "STS", "SSO"), else AWS_ENDPOINT_URL;
// none when AWS_IGNORE_CONFIGURED_ENDPOINT_URLS is "true".
std::optional<std::string> endpointOverride(const Environment& env, std::string_view serviceId);

// The parts of an absolute http(s) URL.
struct UrlParts {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host with ":port" when given, as the Host header carries it
  std::string host;       // without port or IPv6 brackets
  std::string path;       // "/" when empty; without the query
};
// Fails with "invalid URL %q" for anything but an http or https URL with a host.
Result<UrlParts> splitUrl(std::string_view url);

// "a=1&b=2" with each name and value percent-encoded, in the given order.
std::string formEncode(const Parameters& parameters);

// The URL with a trailing "/" removed, then `path` appended.
std::string joinUrl(std::string_view base, std::string_view path);

}  // namespace orvane::aws
