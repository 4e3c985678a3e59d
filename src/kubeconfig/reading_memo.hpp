// The kubeconfig files this process has read or written, each kept with its
// text, so that a command that reads the same unchanged file again (the check
// before a login, the write, its success line; a token refresh before and
// under its locks) parses it only once. Reading the text again and comparing
// it costs little beside parsing it, and unlike file times and sizes it
// cannot miss a change.
//
// Safe to use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kubeconfig/kubeconfig_file.hpp"

namespace orvane::kubeconfig::reading_memo {

// The file at `path` as last read or written by this process, when its text
// then was `text`.
std::optional<KubeconfigFile> recall(const std::string& path, std::string_view text);

// Keeps `file` as what `text`, the content of its path, reads as. The kept
// file shares its document with `file` until either is changed.
void remember(const KubeconfigFile& file, std::string text);

// Lets go of what is kept for the path of `file` when it shares its document
// with `file` (which is about to be changed).
void forgetSharing(const KubeconfigFile& file);

}  // namespace orvane::kubeconfig::reading_memo
