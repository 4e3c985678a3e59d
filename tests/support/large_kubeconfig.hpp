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

// The size the end-to-end tests use: 20,000 of each, about 9 MB, beyond both
// bounds that used to refuse such files (8 MiB of text, 250,000 values) and
// small enough for the sanitizer build. make bench runs the release build on
// 50,000 of each.
inline constexpr int kLargeKubeconfigEntries = 20'000;

}  // namespace orvane::testing
