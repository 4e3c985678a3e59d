/*
 * Builds the command tree that prints shell completion scripts, driven by a table with one row per
 * shell. Each row becomes a subcommand with its own help text, "--no-descriptions" flag and
 * handler. The script is generated only when the handler runs, from the program name stored in it,
 * and goes to the command's output stream.
 */
#include "cli/completion_command.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cli/completion_scripts.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

using ScriptMaker = std::string (*)(std::string_view program, Descriptions descriptions);

// One row of the table below. The name serves both as the subcommand's name and in its short
// description, and the function pointer makes the script when the subcommand runs.
struct Shell {
  std::string_view name;
  ScriptMaker script;
  std::string_view loading;  // how to load the script; @PROGRAM@ stands for the program
};

// A new row is all the builder needs to offer another shell; subcommands are added in row order.
constexpr Shell kShells[] = {
    {"bash", bashCompletionScript,
     "Generate the autocompletion script for the bash shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROGRAM@ completion bash)\n\n"
     "To load completions for every new session, write the script to a file that\n"
     "your ~/.bashrc sources, for example:\n\n"
     "\t@PROGRAM@ completion bash > ~/.local/share/bash-completion/completions/@PROGRAM@\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"zsh", zshCompletionScript,
     "Generate the autocompletion script for the zsh shell.\n\n"
     "If shell completion is not already enabled in your environment you will need\n"
     "to enable it once:\n\n"
     "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
     "To load completions in your current shell session:\n\n"
     "\tsource <(@PROGRAM@ completion zsh)\n\n"
     "To load completions for every new session, write the script as\n"
     "\"_@PROGRAM@\" into a directory of your $fpath:\n\n"
     "\t@PROGRAM@ completion zsh > \"${fpath[1]}/_@PROGRAM@\"\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
    {"fish", fishCompletionScript,
     "Generate the autocompletion script for the fish shell.\n\n"
     "To load completions in your current shell session:\n\n"
     "\t@PROGRAM@ completion fish | source\n\n"
     "To load completions for every new session, execute once:\n\n"
     "\t@PROGRAM@ completion fish > ~/.config/fish/completions/@PROGRAM@.fish\n\n"
     "You will need to start a new shell for this setup to take effect.\n"},
};

// Copies the text in one pass and does not search the inserted name again, so a name containing
// the placeholder cannot cause a loop.
std::string withProgram(std::string_view text, std::string_view program) {
  constexpr std::string_view kPlaceholder = "@PROGRAM@";
  std::string out;
  std::size_t pos = 0;
  for (auto at = text.find(kPlaceholder); at != std::string_view::npos; at = text.find(kPlaceholder, pos)) {
    out.append(text.substr(pos, at - pos)).append(program);
    // For "a @PROGRAM@ b" the placeholder is found at 2 and copying resumes at 2 + 9 = 11, leaving
    // " b" for the final append.
    pos = at + kPlaceholder.size();
  }
  return out.append(text.substr(pos));
}

// Keeps the shell from offering file names where none make sense; the subcommand names still
// appear, because completeCommandLine collects them before it calls this.
Completions noFiles(Command&, const std::vector<std::string>&, std::string_view) {
  return {{}, kShellCompDirectiveNoFileComp};
}

}  // namespace

std::unique_ptr<Command> newCompletionCommand(std::string_view program) {
  auto completion = std::make_unique<Command>(std::string(kCompletionCommandName),
                                              "Generate the autocompletion script for the specified shell");
  completion->setLongDescription(
      format("Generate the autocompletion script for %s for the specified shell.\n"
             "See each sub-command's help for details on how to use the generated script.\n",
             program));
  completion->setArgsCompletion(noFiles);
  for (const Shell& shell : kShells) {
    auto command = std::make_unique<Command>(std::string(shell.name),
                                             format("Generate the autocompletion script for %s", shell.name));
    command->setLongDescription(withProgram(shell.loading, program));
    command->addBool("no-descriptions", false, "disable completion descriptions");
    command->setArgsCompletion(noFiles);
    // The handler runs after this function has returned, so it holds its own string copy of the
    // name; the string_view might no longer point at live text by then.
    command->setRun([script = shell.script, name = std::string(program)](
                        Command& self, const std::vector<std::string>&) -> Result<void> {
      TRY_ASSIGN(const bool noDescriptions, self.getBool("no-descriptions"));
      self.out() << script(name, noDescriptions ? Descriptions::hidden : Descriptions::shown);
      if (!self.out().good()) return fail("cannot write to the output stream");
      return ok();
    });
    // Ownership passes to the parent here, so the subcommand has to be fully set up before this
    // line.
    completion->addCommand(std::move(command));
  }
  return completion;
}

}  // namespace orvane::cli
