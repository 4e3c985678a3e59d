#include "auth/aws/aws_login.hpp"

#include "platform/format.hpp"

namespace orvane::aws {

Result<void> MainAWS(const credentials::AWSConfig& config, Logger& logger) {
  if (auto written = credentials::ModifyAWSKubeConfig(config); !written) {
    return fail(errorf("failed to generate AWS kubeconfig file: %w", written.error()));
  }
  // A dry run has printed the entries and written nothing.
  if (config.DryRun) return ok();
  logger.println("Successfully generated kubeconfig for AWS");
  return ok();
}

}  // namespace orvane::aws
