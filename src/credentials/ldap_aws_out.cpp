#include "credentials/kubeconfig_out.hpp"
#include "platform/format.hpp"

namespace orvane::credentials {
namespace {

constexpr const char* kExecAPIVersion = "client.authentication.k8s.io/v1beta1";

// Fails with "invalid WHAT when editing kubeconfig: FIELD not present" when
// `value` is empty.
Result<void> requirePresent(const std::string& value, const char* what, const char* field) {
  if (value.empty()) {
    return fail(
        errorf("invalid %s when editing kubeconfig: %w", what, Error(format("%s not present", field))));
  }
  return ok();
}

// Writes `authInfo` and the entries around it for `info`.
Result<void> editKubeConfig(const KubeConfigInfo& info, const kubeconfig::AuthInfo& authInfo) {
  if (auto written = modifyKubeConfig(info, authInfo); !written) {
    return fail(errorf("unable to edit kubeconfig: %w", written.error()));
  }
  return ok();
}

// The LDAP form: the bearer token only.
kubeconfig::AuthInfo populateAuthInfoLDAP(const LDAPUserCreds& creds) {
  return kubeconfig::tokenAuthInfo(creds.BearerToken);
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
  TRY(requirePresent(creds.BearerToken, "LDAP credentials", "bearer token"));
  return editKubeConfig(creds, populateAuthInfoLDAP(creds));
}

Result<void> ModifyAWSKubeConfig(const AWSConfig& config) {
  TRY(requirePresent(config.CommandName, "AWS configuration", "command name"));
  return editKubeConfig(config, populateAuthInfo(config));
}

}  // namespace orvane::credentials
