// The "version" command: the program's version and its release notes.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "platform/embedded_fs.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The program's version.
inline constexpr std::string_view kVersion = "v1.5.0";

// Where the release notes live in the embedded file system.
inline constexpr std::string_view kReleaseNotesPath = "release/release_notes";

// The "version" command (no positional arguments); prints on `writer` through
// versionMain with `fs` and kVersion. `fs` must outlive the command.
std::unique_ptr<Command> NewVersionCommand(std::ostream& writer, const embedded::FS& fs);

// Prints "Current Version: VERSION", a blank line, "Release Notes", a blank line,
// the release notes of `fs` and a newline. A failure to read the notes, after the
// headings were printed, is "unable to open release notes file: %v".
Result<void> versionMain(std::ostream& writer, const embedded::FS& fs, std::string_view version,
                         Command& command, const std::vector<std::string>& args);

}  // namespace orvane::cli
