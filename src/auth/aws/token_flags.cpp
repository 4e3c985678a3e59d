/*
 * Registers the two AWS flags, reads them back and passes their values on to create the exec
 * credential status. The names are shared constants, so registration, lookup and error messages
 * stay in step.
 */
#include "auth/aws/token_flags.hpp"

#include <utility>

#include "auth/aws/aws_token.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

namespace {

constexpr const char* kClusterFlag = "cluster";
constexpr const char* kRegionFlag = "aws-sts-region";

// Adds the token command's own prefix, which parseTokenFlags leaves out so that its direct callers
// get the plain message.
Result<tokenAWSConfig> parsedOrWrapped(const credentials::FlagAccess& flags) {
  auto config = parseTokenFlags(flags);
  if (!config) return fail(format("unable to parse token flags %v", config.error()));
  return config;
}

}  // namespace

void AddAWSFlags(credentials::FlagAccess& flags) {
  flags.addString(kClusterFlag, "", "Name of the cluster for which token is created.");
  flags.addString(kRegionFlag, "", "Region for AWS STS endpoint.");
}

Result<tokenAWSConfig> parseTokenFlags(const credentials::FlagAccess& flags) {
  tokenAWSConfig config;
  // A flag that cannot be read is treated like an empty one, so both cases reach the same "not
  // specified" error below.
  config.clusterName = flags.getString(kClusterFlag).value_or("");
  config.region = flags.getString(kRegionFlag).value_or("");
  if (config.clusterName.empty()) return fail(format("%q flag not specified", kClusterFlag));
  if (config.region.empty()) return fail(format("%q flag not specified", kRegionFlag));
  return config;
}

Result<credentials::ExecCredentialStatus> GenerateAWSExecCredentialStatus(
    const credentials::FlagAccess& flags, ProviderContext context) {
  // Returns early on bad flags, before the provider context is moved into the status call.
  TRY_ASSIGN(const tokenAWSConfig config, parsedOrWrapped(flags));
  return AWSExecCredentialStatus(config.clusterName, config.region, std::move(context));
}

}  // namespace orvane::aws
