// Kubeconfig text the size fleet operators keep, for tests that read and
// write large files.
#pragma once

#include <string>

namespace orvane::testing {

// A kubeconfig of `entries` clusters ("cluster-N", with a server and CA
// data), contexts ("ctx-N") and users ("user-N", each an exec entry whose
// arguments are token, --cluster=cluster-N and --type=aws), about 440 bytes
// for each N.
std::string largeKubeconfig(int entries);

// The size the end-to-end tests use: 50,000 of each, about 22 MB, the most a
// fleet operator's file is expected to hold, far beyond both bounds that used
// to refuse such files (8 MiB of text, 250,000 values). make bench times the
// release build on the same size.
inline constexpr int kLargeKubeconfigEntries = 50'000;

}  // namespace orvane::testing
