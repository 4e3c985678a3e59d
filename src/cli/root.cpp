/*
 * Assembles the command tree of the program: a root that prints help when run by itself, a global
 * verbosity flag, and the subcommands, each given the writer and whichever other dependencies it
 * needs. The verbosity reaches the logger through a hook set on the root to run before a command.
 */
#include "cli/root.hpp"

#include <algorithm>
#include <cstdint>

#include "cli/create_login_config.hpp"
#include "cli/list_clusters.hpp"
#include "cli/login.hpp"
#include "cli/logout.hpp"
#include "cli/token.hpp"
#include "cli/version.hpp"
#include "cli/whoami.hpp"
#include "platform/format.hpp"

namespace orvane::cli {

// The hook keeps a reference to the environment, so the environment must outlive the returned
// command.
std::unique_ptr<Command> NewRoot(std::ostream& writer, const embedded::FS& fs, std::ostream& diagnostics,
                                 const Environment& environment) {
  auto root =
      std::make_unique<Command>("", "Configure kubectl with identity credentials for Kubernetes clusters");
  root->setDisplayName(std::string(kProgramName));
  root->setSilenceUsage(true);
  root->setOut(writer);
  // Output and errors share one stream; diagnostics are set separately.
  root->setErr(writer);
  root->setDiagnostics(diagnostics);
  root->setRun([](Command& self, const std::vector<std::string>&) { return rootMain(self); });
  // kubectl's verbosity flag, read as kubectl reads it: -v 4, -v=4, --v=4, --v 4.
  root->addGlobalFlag(Flag{.name = std::string(kVerbosityFlag),
                           .shorthand = 'v',
                           .type = FlagType::int64,
                           .help = "number for the log level verbosity",
                           .defaultValue = std::int64_t{0},
                           .valueName = "Level"});
  root->setBeforeRun([&environment](Command& self) -> Result<void> {
    // The level is clamped before it is narrowed to int, so a huge value cannot wrap: -5 becomes 0
    // and 5000000000 becomes 1000. Without a logger the flag is still read but has no effect.
    TRY_ASSIGN(const std::int64_t level, self.getInt64(kVerbosityFlag));
    if (environment.logger != nullptr) {
      environment.logger->setVerbosity(static_cast<int>(std::clamp<std::int64_t>(level, 0, 1000)));
    }
    return ok();
  });

  // The commands, in this order: create-login-config, login, logout, token, listclusters, version, whoami.
  root->addCommand(NewCreateLoginConfigCommand(writer));
  root->addCommand(NewLoginCommand(writer, environment, loginFlows(environment, writer)));
  root->addCommand(NewLogoutCommand(writer));
  root->addCommand(NewTokenCommand(writer, environment));
  root->addCommand(NewListClustersCommand(writer, environment));
  root->addCommand(NewVersionCommand(writer, fs));
  root->addCommand(NewWhoAmICommand(writer, environment));
  return root;
}

// Showing help counts as success; the only failure is that the help text could not be printed.
Result<void> rootMain(Command& command) {
  if (auto shown = command.printHelp(); !shown)
    return fail(errorf("failed to show help text: %v", shown.error()));
  return ok();
}

}  // namespace orvane::cli
