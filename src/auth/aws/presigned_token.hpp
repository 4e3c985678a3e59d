// The AWS token from credentials in hand: "k8s-aws-v1." and the URL-safe
// unpadded base64 of a presigned STS GetCallerIdentity URL that names the
// cluster in the signed header "x-k8s-aws-id". Only signing: the request is
// never sent. Needs neither the network nor a file, so the front program
// answers with it too.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "auth/aws/credentials.hpp"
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

// The token command's status for the cluster signed with `credentials` at
// `now`: the token of presignCallerIdentity, expiring at now + 840 s in whole
// seconds. Fails with presignCallerIdentity's error.
Result<credentials::ExecCredentialStatus> presignedTokenStatus(std::string_view clusterName,
                                                               std::string_view region,
                                                               const Credentials& credentials,
                                                               std::chrono::system_clock::time_point now);

}  // namespace orvane::aws
