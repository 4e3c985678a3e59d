// The login for an AWS method: it fetches nothing from AWS and needs no AWS
// credentials; it only writes the kubeconfig user whose exec entry makes
// kubectl run the token command with "--type=aws".
#pragma once

#include "credentials/kubeconfig_out.hpp"
#include "platform/error.hpp"
#include "platform/logger.hpp"

namespace orvane::aws {

// Writes the AWS exec user entry, the cluster and the context through
// ModifyAWSKubeConfig ("failed to generate AWS kubeconfig file: %w"), then
// logs "Successfully generated kubeconfig for AWS" to `logger`. A dry run
// (config.DryRun) only prints the entries and logs nothing.
Result<void> MainAWS(const credentials::AWSConfig& config, Logger& logger);

}  // namespace orvane::aws
