/*
 * Prints the version and then the release notes from the embedded file system, through a run
 * action that forwards to versionMain.
 */
#include "cli/version.hpp"

#include "platform/format.hpp"

namespace orvane::cli {

std::unique_ptr<Command> NewVersionCommand(std::ostream& writer, const embedded::FS& fs) {
  auto command = std::make_unique<Command>("version", "Print version information");
  command->setArgs(noArgs());
  // Both references are used when the command runs, not when it is built, so `writer` must outlive
  // the command just as `fs` must.
  command->setRun([&writer, &fs](Command& self, const std::vector<std::string>& args) {
    return versionMain(writer, fs, kVersion, self, args);
  });
  return command;
}

Result<void> versionMain(std::ostream& writer, const embedded::FS& fs, std::string_view version, Command&,
                         const std::vector<std::string>&) {
  writer << format("Current Version: %s\n\n", version);
  writer << "Release Notes\n\n";
  const auto notes = embedded::ReadFile(fs, kReleaseNotesPath);
  if (!notes) return fail(errorf("unable to open release notes file: %v", notes.error()));
  writer << *notes << "\n";
  return ok();
}

}  // namespace orvane::cli
