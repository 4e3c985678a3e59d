#include "auth/aws/aws_token.hpp"

#include <utility>

#include "auth/aws/credential_chain.hpp"
#include "auth/aws/endpoints.hpp"
#include "auth/aws/sigv4.hpp"
#include "platform/base64.hpp"
#include "platform/format.hpp"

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
  request.headers = {{std::string(kClusterIdHeader), std::string(clusterName)}};
  request.payloadHash = sha256Hex("");
  return presignUrl(request, credentials, {std::string(region), "sts", time}, kPresignValidity);
}

Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region) {
  return AWSExecCredentialStatus(clusterName, region, systemProviderContext(region));
}

Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region,
                                                                  ProviderContext context) {
  context.region = region;
  auto session = makeSession(std::move(context));
  if (!session) return fail(format("unable to create a session: %v", session.error()));
  const auto now = session->context.clock->now();
  auto credentials = resolveCredentials(*session);
  if (!credentials) return fail(format("unable to presign STS request: %v", credentials.error()));
  auto url = presignCallerIdentity(clusterName, region, *credentials, now);
  if (!url) return fail(format("unable to presign STS request: %v", url.error()));
  credentials::ExecCredentialStatus status;
  status.token = std::string(kTokenPrefix) + base64::encode(*url, base64::kRawURLEncoding);
  status.expirationTimestamp = std::chrono::floor<std::chrono::seconds>(now + kReportedValidity);
  return status;
}

}  // namespace orvane::aws
