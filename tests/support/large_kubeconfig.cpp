/*
 * Generates kubeconfig YAML in three passes, for clusters, contexts and users, which refer to each
 * other by number: ctx-7 joins cluster-7 and user-7.
 */
#include "support/large_kubeconfig.hpp"

namespace orvane::testing {

std::string largeKubeconfig(int entries) {
  // The current context is fixed to ctx-0, which exists only when `entries` is at least 1.
  std::string text = "apiVersion: v1\nkind: Config\ncurrent-context: ctx-0\nclusters:\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    // The CA data is 80 repeated letters, there for size and not a certificate.
    text += "- name: cluster-" + n + "\n  cluster:\n    server: https://api-" + n +
            ".example.com:6443\n    certificate-authority-data: " + std::string(80, 'Q') + "\n";
  }
  text += "contexts:\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    text += "- name: ctx-" + n + "\n  context:\n    cluster: cluster-" + n + "\n    user: user-" + n + "\n";
  }
  text += "users:\n";
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    text += "- name: user-" + n +
            "\n  user:\n    exec:\n      apiVersion: client.authentication.k8s.io/v1beta1\n      command: "
            "kubectl-orvane\n      args: [token, --cluster=cluster-" +
            n + ", --type=aws]\n";
  }
  return text;
}

}  // namespace orvane::testing
