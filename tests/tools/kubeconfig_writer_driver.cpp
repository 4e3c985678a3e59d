// Adds one user entry to the kubeconfig in effect (KUBECONFIG, else
// ~/.kube/config) through the same common write the logins use. The kubeconfig
// tests start many of these at once to check that concurrent writers never
// lose each other's entries.
//
//   kubeconfig_writer_driver USER TOKEN
#include <cstdio>
#include <string>

#include "credentials/kubeconfig_out.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s USER TOKEN\n", argv[0]);
    return 2;
  }
  orvane::credentials::LDAPUserCreds creds;
  creds.User = argv[1];
  creds.BearerToken = argv[2];
  creds.UserEntryOnly = true;
  auto written = orvane::credentials::ModifyLDAPKubeConfig(creds);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message().c_str());
    return 1;
  }
  return 0;
}
