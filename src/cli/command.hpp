// The command tree: each command has a usage name, descriptions, typed flags, a
// run action and subcommands. The root parses a command line, picks the command
// it names, checks flags and arguments, and runs the action.
//
// Errors are printed on the root's error stream as "Error: " and the message;
// help and command output go to the command's output stream. Both streams are
// inherited from the parent unless set.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/completion.hpp"
#include "cli/flag_set.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

class Command {
 public:
  // The action a command runs with its positional arguments (flags are read by name).
  using RunAction = std::function<Result<void>(Command& command, const std::vector<std::string>& args)>;
  // Decides whether the positional arguments are acceptable.
  using ArgsValidator =
      std::function<Result<void>(const Command& command, const std::vector<std::string>& args)>;

  // `use` is the usage name, optionally followed by an argument synopsis
  // ("help [command]"); the first word is the command's name.
  Command(std::string use, std::string shortDescription);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // --- building the tree ---
  void setLongDescription(std::string text) { long_ = std::move(text); }
  // Worked examples, shown in help under "Examples:" exactly as written (each
  // line indented by two spaces, comments starting with "# ").
  void setExample(std::string text) { example_ = std::move(text); }
  // A hidden command runs but is neither listed in help nor offered by completion.
  void setHidden(bool hidden) { hidden_ = hidden; }
  void setRun(RunAction run) { run_ = std::move(run); }
  // Without a validator a command accepts no positional arguments; the root with
  // subcommands rejects a first argument that names no command.
  void setArgs(ArgsValidator validator) { args_ = std::move(validator); }
  // The name shown for the root in help and messages when its usage name is empty.
  void setDisplayName(std::string name) { displayName_ = std::move(name); }
  // Set on the root: no usage text after an error, for every command beneath.
  void setSilenceUsage(bool silence) { silenceUsage_ = silence; }
  // The command gets every word after its name as positional arguments.
  void setDisableFlagParsing(bool disable) { disableFlagParsing_ = disable; }
  // Also report this command's failure on the diagnostics stream: for a
  // command whose standard output another program reads and drops on failure.
  void setEchoErrors(bool echo) { echoErrors_ = echo; }
  // Candidates for the positional arguments in shell completion.
  void setArgsCompletion(CompletionFunc completion) { argsCompletion_ = std::move(completion); }
  // Runs after the flags of the command that runs (this one or one beneath)
  // are parsed and before its action: for what global flags set up.
  void setBeforeRun(std::function<Result<void>(Command& command)> hook) { beforeRun_ = std::move(hook); }
  // Adds a subcommand and returns it.
  Command& addCommand(std::unique_ptr<Command> command);

  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }
  void addString(std::string name, std::string defaultValue, std::string help) {
    flags_.addString(std::move(name), std::move(defaultValue), std::move(help));
  }
  void addBool(std::string name, bool defaultValue, std::string help) {
    flags_.addBool(std::move(name), defaultValue, std::move(help));
  }
  void addInt64(std::string name, std::int64_t defaultValue, std::string help) {
    flags_.addInt64(std::move(name), defaultValue, std::move(help));
  }
  // A flag every command of the tree takes (set on the root): the root's help
  // lists it under "Global Flags:". Its value is read from the command that runs.
  void addGlobalFlag(Flag flag);
  void markHidden(std::string_view flag) { flags_.markHidden(flag); }
  void markRequired(std::string_view flag) { flags_.markRequired(flag); }
  // Candidates for the value of `flag` in shell completion.
  void setFlagCompletion(std::string_view flag, CompletionFunc completion) {
    flags_.setCompletion(flag, std::move(completion));
  }

  // --- streams ---
  void setOut(std::ostream& out) { out_ = &out; }
  void setErr(std::ostream& err) { err_ = &err; }
  // Where completion diagnostics, hints for the user on a failure and echoed
  // errors go (standard error); they must never mix with parsed output.
  void setDiagnostics(std::ostream& diagnostics) { diagnostics_ = &diagnostics; }
  // The streams in effect: this command's, else its parent's, else the process's
  // standard output and standard error.
  std::ostream& out() const;
  std::ostream& err() const;
  std::ostream& diagnostics() const;

  // --- reading flags while running ---
  Result<std::string> getString(std::string_view name) const { return flags_.getString(name); }
  Result<bool> getBool(std::string_view name) const { return flags_.getBool(name); }
  Result<std::int64_t> getInt64(std::string_view name) const { return flags_.getInt64(name); }
  bool changed(std::string_view name) const { return flags_.changed(name); }

  // --- the tree as it is ---
  const std::string& use() const { return use_; }
  std::string name() const;
  const std::string& shortDescription() const { return short_; }
  const std::string& longDescription() const { return long_; }
  const std::string& example() const { return example_; }
  bool hidden() const { return hidden_; }
  bool runnable() const { return static_cast<bool>(run_); }
  bool disableFlagParsing() const { return disableFlagParsing_; }
  const CompletionFunc& argsCompletion() const { return argsCompletion_; }
  Command* parent() const { return parent_; }
  Command& root();
  // Subcommands in name order, hidden ones included.
  std::vector<Command*> commands() const;
  Command* findSubcommand(std::string_view name) const;
  // Listed in help and offered by completion: not hidden, and runnable or with
  // such subcommands. The help command is listed, though not "available".
  bool isAvailable() const;
  bool hasAvailableSubcommands() const;
  // The root's display name when its usage name is empty, else the name.
  std::string displayName() const;
  // The names from the root down, separated by spaces ("kubectl-orvane version").
  std::string commandPath() const;
  // The usage line: the path and synopsis, plus " [flags]" when there are flags.
  std::string useLine() const;
  // The longest subcommand name, at least 11: the column width of the listing.
  std::size_t namePadding() const;

  // --- running ---
  // Runs the command line `args` (program name left out) from this root; the
  // error of the command that ran, after it was printed, or success.
  Result<void> executeCommand(const std::vector<std::string>& args);
  // Like executeCommand, as an exit status: 0 on success, 1 on any error.
  int execute(const std::vector<std::string>& args);

  // The command the words name and the words left for it, with the error of a
  // root given an unknown command. Flags are skipped while looking.
  struct Found {
    Command* command;
    std::vector<std::string> args;
    Result<void> status;
  };
  Found find(const std::vector<std::string>& args);

  // Prints the help text (long or short description, then usage) on out().
  // Fails when the stream cannot be written.
  Result<void> printHelp();
  // Prints the usage text on out(). Fails when the stream cannot be written.
  Result<void> printUsage();

  // Adds the help flag and the global flags of the commands above to this
  // command and those below (done before parsing).
  void addHelpFlags();
  // Adds the parser's own commands to a root with subcommands: "help",
  // "completion", and the hidden completion request command when `args` start
  // with its name.
  void addDefaultCommands(const std::vector<std::string>& args);
  // Parses the flags, applies help, checks arguments and required flags, runs.
  Result<void> run(const std::vector<std::string>& args);

 private:
  Result<void> validateRequiredFlags() const;

  std::string use_;
  std::string short_;
  std::string long_;
  std::string example_;
  std::string displayName_;
  bool hidden_ = false;
  bool silenceUsage_ = false;
  bool disableFlagParsing_ = false;
  bool echoErrors_ = false;
  RunAction run_;
  std::function<Result<void>(Command& command)> beforeRun_;
  ArgsValidator args_;
  CompletionFunc argsCompletion_;
  FlagSet flags_;
  std::vector<Flag> globalFlags_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> commands_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::ostream* diagnostics_ = nullptr;
};

// Positional-argument checks for setArgs.
// Rejects any argument: `unknown command "ARG" for "PATH"`.
Command::ArgsValidator noArgs();
// Accepts anything.
Command::ArgsValidator arbitraryArgs();
// At least n: "requires at least N arg(s), only received M".
Command::ArgsValidator minimumArgs(std::size_t n);

}  // namespace orvane::cli
