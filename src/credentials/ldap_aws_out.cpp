#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

constexpr const char* kExecAPIVersion = "client.authentication.k8s.io/v1beta1";

Result<void> validateLDAPUserCreds(const LDAPUserCreds& creds) {
  if (creds.BearerToken.empty()) {
    return fail(
        errorf("invalid LDAP credentials when editing kubeconfig: %w", Error("bearer token not present")));
  }
  return ok();
}

// The LDAP form: the bearer token only.
kubeconfig::AuthInfo populateAuthInfoLDAP(const LDAPUserCreds& creds) {
  return kubeconfig::tokenAuthInfo(creds.BearerToken);
}

Result<void> validateAWSConfig(const AWSConfig& config) {
  if (config.CommandName.empty()) {
    return fail(
        errorf("invalid AWS configuration when editing kubeconfig: %w", Error("command name not present")));
  }
  return ok();
}

// The AWS form: kubectl runs the token command for a presigned STS token.
kubeconfig::AuthInfo populateAuthInfo(const AWSConfig& config) {
  kubeconfig::ExecConfig exec;
  exec.apiVersion = kExecAPIVersion;
  exec.command = config.CommandName;
  exec.args = config.CommandArgs;
  exec.args.push_back("token");
  exec.args.push_back(format("--%s=%s", "cluster", config.ClusterName));
  exec.args.push_back(format("--%s=%s", "aws-sts-region", config.Region));
  exec.args.push_back("--type=aws");
  return kubeconfig::execAuthInfo(exec);
}

}  // namespace

Result<void> ModifyLDAPKubeConfig(const LDAPUserCreds& creds) {
  TRY(validateLDAPUserCreds(creds));
  if (auto written = modifyKubeConfig(creds, populateAuthInfoLDAP(creds)); !written) {
    return fail(errorf("unable to edit kubeconfig: %w", written.error()));
  }
  return ok();
}

Result<void> ModifyAWSKubeConfig(const AWSConfig& config) {
  TRY(validateAWSConfig(config));
  if (auto written = modifyKubeConfig(config, populateAuthInfo(config)); !written) {
    return fail(errorf("unable to edit kubeconfig: %w", written.error()));
  }
  return ok();
}

}  // namespace orvane::credentials
