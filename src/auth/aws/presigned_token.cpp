/*
 * Builds the token in two steps: presignCallerIdentity assembles the STS request and hands it to
 * presignUrl, and presignedTokenStatus wraps the resulting URL in prefix and base64 and adds an
 * expiry. Both use the same instant, so the expiry counts from the signing time.
 */
#include "auth/aws/presigned_token.hpp"

#include "auth/aws/endpoints.hpp"
#include "auth/aws/sigv4.hpp"
#include "platform/base64.hpp"

namespace orvane::aws {

Result<std::string> presignCallerIdentity(std::string_view clusterName, std::string_view region,
                                          const Credentials& credentials,
                                          std::chrono::system_clock::time_point time) {
  TRY(validateRegion(region));
  SigningRequest request;
  request.method = "GET";
  request.host = stsRegionalHost(region);
  request.path = "/";
  request.query = {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}};
  // Ties the signature to one cluster: the name enters the signed text, while the URL carries just
  // the header's name.
  request.headers = {{std::string(kClusterIdHeader), std::string(clusterName)}};
  request.payloadHash = sha256Hex("");
  return presignUrl(request, credentials, {std::string(region), "sts", time}, kPresignValidity);
}

Result<credentials::ExecCredentialStatus> presignedTokenStatus(std::string_view clusterName,
                                                               std::string_view region,
                                                               const Credentials& credentials,
                                                               std::chrono::system_clock::time_point now) {
  TRY_ASSIGN(const std::string url, presignCallerIdentity(clusterName, region, credentials, now));
  credentials::ExecCredentialStatus status;
  status.token = std::string(kTokenPrefix) + base64::encode(url, base64::kRawURLEncoding);
  // Rounded down, so 12:00:00.7 gives 12:14:00 and never a moment past the 840 seconds.
  status.expirationTimestamp = std::chrono::floor<std::chrono::seconds>(now + kReportedValidity);
  return status;
}

}  // namespace orvane::aws
