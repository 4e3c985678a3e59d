// Kubeconfig text the size fleet operators keep, for tests that read and
// write large files.
#pragma once

#include <string>

namespace orvane::testing {

// A kubeconfig of `entries` clusters ("cluster-N", with a server and CA
// data), contexts ("ctx-N") and users ("user-N", each an exec entry whose
// arguments are token, --cluster=cluster-N and --type=aws); 50,000 of each
// take about 15 MB.
std::string largeKubeconfig(int entries);

}  // namespace orvane::testing
