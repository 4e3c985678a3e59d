// Adds one user entry to the kubeconfig in effect (KUBECONFIG, else
// ~/.kube/config). The kubeconfig tests start many of these at once to check
// that concurrent writers never lose each other's entries.
//
//   kubeconfig_writer_driver USER TOKEN
//       through the same common write the logins use (its lock wait);
//   kubeconfig_writer_driver USER TOKEN --one-lock-attempt
//       one attempt at kubectl's lock file once its turn has come, so that any
//       wait for a lock file held by another writer of ours fails;
//   kubeconfig_writer_driver USER TOKEN --killed-before-lock-file
//       killed (SIGKILL) while its lock file is complete but has no name yet.
#include <csignal>
#include <cstdio>
#include <string>

#include "credentials/kubeconfig_out.hpp"
#include "kubeconfig/config_update.hpp"
#include "kubeconfig/entries.hpp"
#include "platform/file_lock.hpp"

namespace {

int fails(const orvane::Error& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[3] : "";
  if ((argc != 3 && argc != 4) ||
      (argc == 4 && mode != "--one-lock-attempt" && mode != "--killed-before-lock-file")) {
    std::fprintf(stderr, "usage: %s USER TOKEN [--one-lock-attempt|--killed-before-lock-file]\n", argv[0]);
    return 2;
  }
  if (mode == "--killed-before-lock-file") {
    orvane::file_lock::setBeforePublishHookForTesting([] { std::raise(SIGKILL); });
  }
  if (mode == "--one-lock-attempt") {
    using orvane::kubeconfig::ConfigUpdate;
    auto update =
        ConfigUpdate::lock(orvane::kubeconfig::PathOptions::fromEnvironment(), std::chrono::milliseconds(0));
    if (!update) return fails(update.error());
    auto config = update->load();
    if (!config) return fails(config.error());
    config->put(orvane::kubeconfig::EntryKind::user, argv[1], orvane::kubeconfig::tokenAuthInfo(argv[2]));
    if (auto written = update->commit(*config); !written) return fails(written.error());
    return 0;
  }
  orvane::credentials::LDAPUserCreds creds;
  creds.User = argv[1];
  creds.BearerToken = argv[2];
  creds.UserEntryOnly = true;
  auto written = orvane::credentials::ModifyLDAPKubeConfig(creds);
  if (!written) return fails(written.error());
  return 0;
}
