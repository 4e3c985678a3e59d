/*
 * Builds the help and usage texts of a command as strings and makes the "help" command that prints
 * them for a command named by its path. helpText puts the description in front of usageText, and
 * usageText adds a section only where the command has something to put in it. The help command
 * looks its words up from the root of the tree it hangs in, both when it runs and when it
 * completes arguments, so it holds no command list of its own.
 */
#include "cli/help.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

std::string trimTrailingSpace(std::string text) {
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// The early return keeps a name wider than its column whole and stops the unsigned subtraction
// from wrapping round. "login" at width 12 gains seven spaces.
std::string padRight(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A word in back quotes when it can be written so, else double-quoted.
std::string backQuoted(const std::string& word) {
  // The cast matters where char is signed: bytes of a UTF-8 word would be negative there, count as
  // below 0x20 and force double quotes.
  for (const char c : word) {
    if (c == '`' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return quote(word);
  }
  return "`" + word + "`";
}

}  // namespace

std::string helpText(const Command& command) {
  std::string text;
  const std::string description = trimTrailingSpace(
      command.longDescription().empty() ? command.shortDescription() : command.longDescription());
  if (!description.empty()) text += description + "\n\n";
  // A command that neither runs nor has subcommands shows its description alone.
  if (command.runnable() || !command.commands().empty()) text += usageText(command);
  return text;
}

std::string usageText(const Command& command) {
  std::string text = "Usage:";
  if (command.runnable()) text += "\n  " + command.useLine();
  // Asked once because the "[command]" usage line, the list and the closing hint must appear
  // together or not at all.
  const bool listsCommands = command.hasAvailableSubcommands();
  if (listsCommands) text += "\n  " + command.commandPath() + " [command]";
  if (!command.example().empty()) text += "\n\nExamples:\n" + command.example();
  if (listsCommands) {
    text += "\n\nAvailable Commands:";
    for (const Command* sub : command.commands()) {
      // The help command is listed by name even when isAvailable() says no; the completion below
      // keeps the same exception.
      if (sub->isAvailable() || sub->name() == kHelpCommandName) {
        text += "\n  " + padRight(sub->name(), sub->namePadding()) + " " + sub->shortDescription();
      }
    }
  }
  // Each section brings its own leading blank line, so a section left out leaves no gap.
  if (command.flags().hasVisible()) text += "\n\nFlags:\n" + command.flags().usages();
  // The flags every command takes are listed once, in the root's help, as
  // kubectl lists its global options apart from each command's own.
  if (command.parent() == nullptr && command.flags().hasVisibleGlobal()) {
    text += "\n\nGlobal Flags:\n" + command.flags().globalUsages();
  }
  if (listsCommands) {
    text +=
        "\n\nUse \"" + command.commandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::unique_ptr<Command> newHelpCommand(std::string_view programName) {
  auto help =
      std::make_unique<Command>(std::string(kHelpCommandName) + " [command]", "Help about any command");
  help->setLongDescription(
      format("Help provides help for any command in the application.\nSimply type %s help [path to command] "
             "for full "
             "details.",
             programName));
  // A topic may be a path of several words, such as "help a b", so the number of words is left
  // open.
  help->setArgs(arbitraryArgs());
  help->setRun([](Command& self, const std::vector<std::string>& args) -> Result<void> {
    Command& root = self.root();
    const Command::Found found = root.find(args);
    // An unknown topic is not an error in itself: the result is that of printing the usage.
    if (!found.status) {
      std::string topics;
      for (const auto& arg : args) topics += (topics.empty() ? "" : " ") + backQuoted(arg);
      self.out() << "Unknown help topic [" << topics << "]\n";
      return root.printUsage();
    }
    // Done before printing, so that the flags it adds are there when the text is made.
    found.command->addHelpFlags();
    return found.command->printHelp();
  });
  help->setArgsCompletion(
      [](Command& self, const std::vector<std::string>& args, std::string_view toComplete) -> Completions {
        Completions result{{}, kShellCompDirectiveNoFileComp};
        // The words already typed choose the parent: after "help a " the subcommands of a are
        // offered. An unknown path offers nothing, and no file names either.
        const Command::Found found = self.root().find(args);
        if (!found.status) return result;
        for (const Command* sub : found.command->commands()) {
          if (!sub->isAvailable() && sub->name() != kHelpCommandName) continue;
          if (sub->name().starts_with(toComplete)) {
            result.candidates.push_back({sub->name(), sub->shortDescription()});
          }
        }
        return result;
      });
  return help;
}

}  // namespace orvane::cli
