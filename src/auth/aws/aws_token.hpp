// The AWS token: "k8s-aws-v1." and the URL-safe unpadded base64 of a
// presigned STS GetCallerIdentity URL that names the cluster in the signed
// header "x-k8s-aws-id". The token builder only signs; it never sends the
// request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/aws/credentials.hpp"
#include "auth/aws/provider_context.hpp"
#include "credentials/exec_credential.hpp"
#include "platform/error.hpp"

namespace orvane::aws {

inline constexpr std::string_view kTokenPrefix = "k8s-aws-v1.";
inline constexpr std::string_view kClusterIdHeader = "x-k8s-aws-id";
inline constexpr std::chrono::seconds kPresignValidity{900};
// Reported one minute before the presigned URL stops being valid.
inline constexpr std::chrono::seconds kReportedValidity{840};

// The presigned GetCallerIdentity URL at the regional STS host for the
// cluster, signed with `credentials` at `time`, valid for 900 seconds.
Result<std::string> presignCallerIdentity(std::string_view clusterName, std::string_view region,
                                          const Credentials& credentials,
                                          std::chrono::system_clock::time_point time);

// A fresh token for the cluster from the credentials that the standard chain
// finds for the region. Fails with "unable to create a session: %v" when the
// region or the shared files are unusable, and "unable to presign STS
// request: %v" when no credentials can be had. The expiry is now + 840 s,
// in whole seconds.
Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region);

// The same with the providers' environment, clock, HTTP clients and process
// runner given; `context.region` is replaced by `region`.
Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region,
                                                                  ProviderContext context);

}  // namespace orvane::aws
