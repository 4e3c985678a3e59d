/*
 * Resolves a command line to one command of a tree and runs it. Default commands are added first,
 * then help and global flags are copied down the tree, because the search needs each command's
 * flags to tell a flag's value from a command name. The command found parses the remaining words,
 * checks them and runs its action; its error travels back to the root, which prints it. Parents
 * own their subcommands, and each child keeps a plain pointer upward that streams, paths and
 * before-run hooks follow.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "cli/completion_command.hpp"
#include "cli/help.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

constexpr std::size_t kMinNamePadding = 11;

// A text shorter than the prefix gives false, since substr stops at the end of the text.
bool hasPrefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Whether `--name` / `-n` is a flag that takes no separate value word.
bool isValuelessLong(const FlagSet& flags, std::string_view name) {
  // An unknown name also gives false, so the word after an unknown flag is taken as its value and
  // not as a command name.
  const Flag* flag = flags.lookup(name);
  return flag != nullptr && flag->type == FlagType::boolean;
}
bool isValuelessShort(const FlagSet& flags, char letter) {
  const Flag* flag = flags.lookupShorthand(letter);
  return flag != nullptr && flag->type == FlagType::boolean;
}

// Whether `arg` is a flag whose value is the next word ("--name value", "-n value").
bool takesNextWord(const FlagSet& flags, std::string_view arg) {
  // "--name=value" already carries its value.
  if (arg.find('=') != std::string_view::npos) return false;
  if (hasPrefix(arg, "--")) return !isValuelessLong(flags, arg.substr(2));
  // Just the two-character form can take the next word: "-n" may, "-nx" and a lone "-" do not.
  // Callers stop at "--" before asking, so it is not looked up as a flag with an empty name.
  return hasPrefix(arg, "-") && arg.size() == 2 && !isValuelessShort(flags, arg[1]);
}

// The words of `args` that are not flags or flag values, up to "--".
std::vector<std::string> stripFlags(const std::vector<std::string>& args, const FlagSet& flags) {
  // If "--ns" takes a value, {"--ns", "x", "get", "pods"} gives {"get", "pods"}.
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (takesNextWord(flags, arg)) {
      // Skips the value. If the flag is the last word, the index passes the end and the loop
      // stops.
      ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      words.push_back(arg);
    }
  }
  return words;
}

// `args` without the first word equal to `word` that is not a flag value.
std::vector<std::string> withoutFirst(const std::vector<std::string>& args, const std::string& word,
                                      const FlagSet& flags) {
  // Reads flags the same way as stripFlags, so the word removed is the one stripFlags listed
  // first. With a value flag "--ns", removing "get" from {"--ns", "get", "get", "pods"} leaves
  // {"--ns", "get", "pods"}: the first "get" is a value and stays.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (takesNextWord(flags, arg)) {
      ++i;
    } else if (!hasPrefix(arg, "-") && arg == word) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

// Edit distance between two names, ignoring letter case.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // Two rows of the distance table are enough. While letter i of `a` is handled, previous[j] is
  // the distance from its first i-1 letters to the first j letters of `b`.
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The casts are needed because std::tolower is undefined for negative char values.
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      // The cheapest of dropping a letter of `a`, inserting one of `b`, or replacing one, which is
      // free when they match. "get" to "got" costs 1.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  // The last swap left the finished row in `previous`. With an empty `a` this is still the first
  // row, so the result is the length of `b`.
  return previous[b.size()];
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "\n\nDid you mean this?\n\tNAME\n..." for listed commands close to `typed`.
std::string suggestionsFor(const Command& command, const std::string& typed) {
  std::string text;
  for (const Command* sub : command.commands()) {
    if (!sub->isAvailable()) continue;
    // The prefix test catches abbreviations that are too far away by distance: "ver" is 4 edits
    // from "version" but still suggests it.
    if (editDistance(typed, sub->name()) <= 2 || hasPrefix(lowered(sub->name()), lowered(typed))) {
      text += "\t" + sub->name() + "\n";
    }
  }
  return text.empty() ? text : "\n\nDid you mean this?\n" + text;
}

}  // namespace

Command::Command(std::string use, std::string shortDescription)
    : use_(std::move(use)), short_(std::move(shortDescription)) {}

Command& Command::addCommand(std::unique_ptr<Command> command) {
  // The child keeps this address, so a parent must stay where it is while its subcommands exist.
  command->parent_ = this;
  commands_.push_back(std::move(command));
  // The reference stays valid when more commands are added, because the vector moves the owning
  // pointers and not the commands.
  return *commands_.back();
}

std::ostream& Command::out() const {
  // Looked up on each call, so a stream set on the parent after the child was added still takes
  // effect.
  if (out_ != nullptr) return *out_;
  return parent_ != nullptr ? parent_->out() : std::cout;
}

std::ostream& Command::err() const {
  if (err_ != nullptr) return *err_;
  return parent_ != nullptr ? parent_->err() : std::cerr;
}

std::ostream& Command::diagnostics() const {
  // Independent of err(): redirecting the error stream leaves diagnostics on standard error.
  if (diagnostics_ != nullptr) return *diagnostics_;
  return parent_ != nullptr ? parent_->diagnostics() : std::cerr;
}

std::string Command::name() const {
  // Without a space, find gives npos and substr keeps the whole text; "help [command]" gives
  // "help".
  return use_.substr(0, use_.find(' '));
}

Command& Command::root() {
  return parent_ != nullptr ? parent_->root() : *this;
}

std::vector<Command*> Command::commands() const {
  std::vector<Command*> sorted;
  for (const auto& command : commands_) sorted.push_back(command.get());
  // The pointers are sorted, not the owned list, and commands of equal name stay in the order they
  // were added.
  std::ranges::stable_sort(sorted, {}, [](const Command* command) { return command->name(); });
  return sorted;
}

Command* Command::findSubcommand(std::string_view wanted) const {
  // Searches in the order of adding, so the first of two equal names wins.
  for (const auto& command : commands_) {
    if (command->name() == wanted) return command.get();
  }
  return nullptr;
}

bool Command::isAvailable() const {
  if (hidden_) return false;
  if (parent_ != nullptr && name() == kHelpCommandName) return false;
  // A command without an action counts only through its subcommands; if those are all hidden, it
  // is unavailable too. The check recurses down the tree.
  return runnable() || hasAvailableSubcommands();
}

bool Command::hasAvailableSubcommands() const {
  return std::ranges::any_of(commands_, [](const auto& command) { return command->isAvailable(); });
}

std::string Command::displayName() const {
  if (parent_ == nullptr && name().empty()) return displayName_;
  return name();
}

std::string Command::commandPath() const {
  if (parent_ != nullptr) return parent_->commandPath() + " " + name();
  return displayName();
}

std::string Command::useLine() const {
  std::string line;
  if (parent_ != nullptr) {
    line = parent_->commandPath() + " " + use_;
  } else {
    // The name is empty when the usage text is empty or starts with a space, so the display name
    // can be put directly in front: "tool" and " [command]" give "tool [command]".
    line = name().empty() ? displayName() + use_ : use_;
  }
  // A synopsis that places "[flags]" itself does not get a second one.
  if (flags_.hasVisible() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::size_t Command::namePadding() const {
  std::size_t longest = 0;
  if (parent_ != nullptr) {
    // Measures this command and its siblings, hidden ones included, so commands listed side by
    // side get the same width. A root has no siblings and gets the minimum.
    for (const auto& sibling : parent_->commands_) longest = std::max(longest, sibling->name().size());
  }
  return std::max(longest, kMinNamePadding);
}

Result<void> Command::printHelp() {
  out() << helpText(*this);
  if (!out().good()) return fail("cannot write to the output stream");
  return ok();
}

Result<void> Command::printUsage() {
  out() << usageText(*this);
  if (!out().good()) return fail("cannot write to the output stream");
  return ok();
}

void Command::addGlobalFlag(Flag flag) {
  flag.global = true;
  flags_.add(flag);
  // A second copy, kept for addHelpFlags to hand to the commands below; the one in flags_ serves
  // this command itself.
  globalFlags_.push_back(std::move(flag));
}

void Command::addHelpFlags() {
  // A command's own "help" flag is kept, and a repeated call adds nothing.
  if (flags_.lookup("help") == nullptr) {
    const std::string shown = displayName();
    flags_.addBoolWithShorthand("help", 'h', false, "help for " + (shown.empty() ? "this command" : shown));
  }
  // Walks from the nearest parent upward, so a flag of the command itself or of a nearer parent
  // wins over one of the same name further up. Each command gets its own copy, which is why values
  // are read from the command that runs.
  for (const Command* above = parent_; above != nullptr; above = above->parent_) {
    for (const Flag& global : above->globalFlags_) {
      if (flags_.lookup(global.name) == nullptr) flags_.add(global);
    }
  }
  for (const auto& command : commands_) command->addHelpFlags();
}

void Command::addDefaultCommands(const std::vector<std::string>& args) {
  // A program without subcommands gets none of these, so its first word remains an ordinary
  // argument.
  if (commands_.empty()) return;
  if (findSubcommand(kHelpCommandName) == nullptr) addCommand(newHelpCommand(displayName()));
  if (findSubcommand(kCompletionCommandName) == nullptr) addCommand(newCompletionCommand(displayName()));
  // The request commands exist only while they run, so that they never widen
  // the command column of help.
  if (args.empty()) return;
  for (const bool withDescriptions : {true, false}) {
    const std::string_view name = withDescriptions ? kCompleteRequestName : kCompleteNoDescRequestName;
    // The request must be the very first word; after a flag it is not recognised.
    if (args.front() == name && findSubcommand(name) == nullptr) {
      addCommand(newCompleteRequestCommand(withDescriptions));
    }
  }
}

Command::Found Command::find(const std::vector<std::string>& args) {
  Command* current = this;
  std::vector<std::string> rest = args;
  for (;;) {
    // Uses the flags of the command reached so far, so addHelpFlags must have run: otherwise the
    // value of a global flag after a subcommand's name could be misread.
    const std::vector<std::string> words = stripFlags(rest, current->flags_);
    if (words.empty()) break;
    Command* next = current->findSubcommand(words.front());
    if (next == nullptr) break;
    // Only the name is taken out; flags written before it stay for the final command to parse.
    // With a value flag "--ns", {"--ns", "x", "get", "pods"} ends at "get" with {"--ns", "x",
    // "pods"}, if "get" has no subcommand "pods".
    rest = withoutFirst(rest, words.front(), current->flags_);
    current = next;
  }
  Found found{current, rest, ok()};
  // Leftover words are an error here only for a root with subcommands and no validator. In other
  // cases the decision is left to run.
  if (current->parent_ == nullptr && !current->args_ && !current->commands_.empty()) {
    const std::vector<std::string> words = stripFlags(rest, current->flags_);
    if (!words.empty()) {
      found.status = fail(format("unknown command %q for %q%s", words.front(), current->commandPath(),
                                 suggestionsFor(*current, words.front())));
    }
  }
  return found;
}

Result<void> Command::validateRequiredFlags() const {
  std::string missing;
  for (const Flag* flag : flags_.sorted()) {
    // The separator carries the inner quotes and the final format the outer ones, so missing "a"
    // and "b" read "a", "b". What counts is whether the flag was changed, not its value.
    if (flag->required && !flag->changed) missing += (missing.empty() ? "" : "\", \"") + flag->name;
  }
  if (!missing.empty()) return fail(format("required flag(s) \"%s\" not set", missing));
  return ok();
}

Result<void> Command::run(const std::vector<std::string>& args) {
  std::vector<std::string> positional = args;
  if (!disableFlagParsing_) {
    TRY(flags_.parse(args));
    positional = flags_.positional();
    // Comes before the argument and required-flag checks, so help can be shown even when those
    // would fail. With flag parsing disabled this is skipped, and "--help" reaches the command as
    // an argument.
    if (flags_.getBool("help").value_or(false)) return printHelp();
  }
  // A command that only groups others shows its help, which counts as success if it can be
  // written.
  if (!runnable()) return printHelp();
  if (args_) {
    TRY(args_(*this, positional));
  } else if (parent_ != nullptr) {
    // Without a validator, a subcommand accepts no arguments. A root is let through, because find
    // has already rejected unknown words if it has subcommands.
    TRY(noArgs()(*this, positional));
  }
  TRY(validateRequiredFlags());
  // Only the nearest hook runs, starting with this command, so a hook lower down replaces those
  // above it. It receives the running command, whose flags hold the parsed values.
  for (const Command* at = this; at != nullptr; at = at->parent_) {
    if (at->beforeRun_) {
      TRY(at->beforeRun_(*this));
      break;
    }
  }
  return run_(*this, positional);
}

Result<void> Command::executeCommand(const std::vector<std::string>& args) {
  // Must precede addHelpFlags, so that the commands added here also get the help and global flags.
  addDefaultCommands(args);
  addHelpFlags();
  Found found = find(args);
  if (!found.status) {
    err() << "Error: " << found.status.error().message() << "\n";
    // An unknown command gets this pointer instead of the full usage text.
    err() << "Run '" << found.command->commandPath() << " --help' for usage.\n";
    return found.status;
  }
  auto result = found.command->run(found.args);
  if (!result) {
    err() << "Error: " << result.error().message() << "\n";
    // Either the root or the command that failed can silence the usage text.
    if (!silenceUsage_ && !found.command->silenceUsage_) out() << usageText(*found.command) << "\n";
    // Flushed so that the error text comes out ahead of the diagnostics lines below when both
    // streams share a terminal.
    err().flush();
    // The user of a command whose output another program reads sees only
    // what goes to standard error.
    if (found.command->echoErrors_) diagnostics() << "Error: " << result.error().message() << "\n";
    // Hints go to diagnostics even for commands that do not echo their errors.
    if (!result.error().hint().empty()) diagnostics() << "hint: " << result.error().hint() << "\n";
  }
  return result;
}

int Command::execute(const std::vector<std::string>& args) {
  return executeCommand(args) ? 0 : 1;
}

Command::ArgsValidator noArgs() {
  return [](const Command& command, const std::vector<std::string>& args) -> Result<void> {
    if (!args.empty()) return fail(format("unknown command %q for %q", args.front(), command.commandPath()));
    return ok();
  };
}

Command::ArgsValidator arbitraryArgs() {
  // Not the same as setting no validator: on a root with subcommands it also turns off the
  // unknown-command check in find.
  return [](const Command&, const std::vector<std::string>&) -> Result<void> { return ok(); };
}

Command::ArgsValidator minimumArgs(std::size_t n) {
  return [n](const Command&, const std::vector<std::string>& args) -> Result<void> {
    // With n = 2 and one argument this fails with "requires at least 2 arg(s), only received 1"; n
    // = 0 accepts any arguments.
    if (args.size() < n) return fail(format("requires at least %d arg(s), only received %d", n, args.size()));
    return ok();
  };
}

}  // namespace orvane::cli
