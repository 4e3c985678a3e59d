/*
 * Works out what could come next on a half-typed command line. The last word is set apart as the
 * partial word, the words before it select a command and are parsed into its flags, and then flag
 * names, subcommand names or a completion function supply the candidates. The hidden request
 * command wraps this search and prints the result one candidate a line, closing with the
 * directive. The later steps read the flag state that the last parse left in the command, so
 * parsing has to come before candidates are collected.
 */
#include "cli/completion.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cli/help.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

// The first value past the six known bits, which together reach 63; at or above it some unknown
// bit is set.
constexpr ShellCompDirective kDirectiveLimit = 64;

// A list of words as Go prints a string slice: "[a b c]".
std::string wordList(const std::vector<std::string>& words) {
  std::string text = "[";
  for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
  return text + "]";
}

// A flag by name; a one-letter name is a flag's one-letter form.
Flag* findFlag(FlagSet& flags, const std::string& name) {
  if (name.size() == 1) {
    const Flag* byLetter = flags.lookupShorthand(name[0]);
    // The shorthand lookup gives a const flag, so the flag is looked up again by its full name to
    // get a mutable one.
    return byLetter != nullptr ? flags.lookup(byLetter->name) : nullptr;
  }
  return flags.lookup(name);
}

// A bare "-" or "--" does not count, as neither carries a name; "-o" and "--output" do.
bool isFlagWord(std::string_view word) {
  return (word.size() >= 3 && word.starts_with("--")) ||
         (word.size() >= 2 && word[0] == '-' && word[1] != '-');
}

// Whether the word being completed is the value of a flag: either "--name=partial"
// or a partial word after "--name". Narrows `args` and `toComplete` accordingly.
struct FlagValueCheck {
  Flag* flag = nullptr;
  std::vector<std::string> args;
  std::string toComplete;
  std::string problem;
};

// Looks at the raw words before they are parsed, so that a flag still waiting for its value can be
// taken off first.
FlagValueCheck checkFlagValue(Command& command, const std::vector<std::string>& args,
                              const std::string& word) {
  FlagValueCheck check{nullptr, args, word, {}};
  if (command.disableFlagParsing()) return check;
  std::string flagName;
  bool withEquals = false;
  if (!word.empty() && word[0] == '-') {
    const auto equals = word.find('=');
    if (equals == std::string::npos) return check;  // completing a flag name
    // "--output=js" has its "=" at 8 and gives substr(2, 6), "output"; "-abc=js" gives "c", the
    // letter next to the "=".
    flagName = word.starts_with("--") ? word.substr(2, equals - 2) : word.substr(equals - 1, 1);
    check.toComplete = word.substr(equals + 1);
    withEquals = true;
  } else if (!args.empty() && isFlagWord(args.back()) && args.back().find('=') == std::string::npos) {
    const std::string& previous = args.back();
    flagName = previous.starts_with("--") ? previous.substr(2) : previous.substr(previous.size() - 1);
    // The flag has no value yet, so leaving it among the words would make the later parse stumble
    // over a missing argument.
    check.args.pop_back();
  }
  if (flagName.empty()) return check;

  Flag* flag = findFlag(command.flags(), flagName);
  if (flag == nullptr) {
    // Only noted here, because the caller ignores it when an earlier "--" makes the word a plain
    // argument; the full words are put back for the same reason.
    check.problem = format("Subcommand '%s' does not support flag '%s'", command.name(), flagName);
    check.args = args;
    check.toComplete = word;
    return check;
  }
  if (!withEquals && flag->type == FlagType::boolean) {
    // "--bool partial": the flag takes no value, so the word is an argument.
    check.args = args;
    return check;
  }
  check.flag = flag;
  return check;
}

// The word "-" matches both forms of a name, "--o" only long ones, and an empty word matches both
// forms of any flag that is not hidden.
void addFlagName(std::vector<Candidate>& out, const Flag& flag, std::string_view toComplete) {
  if (flag.hidden) return;
  if (const std::string name = "--" + flag.name; name.starts_with(toComplete))
    out.push_back({name, flag.help});
  if (flag.shorthand != 0) {
    if (const std::string name = std::string("-") + flag.shorthand; name.starts_with(toComplete)) {
      out.push_back({name, flag.help});
    }
  }
}

// Required flags not yet given, offered before anything else.
std::vector<Candidate> requiredFlagNames(const Command& command, std::string_view toComplete) {
  std::vector<Candidate> out;
  for (const Flag* flag : command.flags().sorted()) {
    if (flag->required && !flag->changed) addFlagName(out, *flag, toComplete);
  }
  return out;
}

}  // namespace

// Tests the known bits in table order, so 6 (2 + 4) gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp".
std::string directiveText(ShellCompDirective directive) {
  if (directive >= kDirectiveLimit)
    return format("ERROR: unexpected ShellCompDirective value: %d", directive);
  static constexpr std::pair<ShellCompDirective, std::string_view> kNames[] = {
      {kShellCompDirectiveError, "ShellCompDirectiveError"},
      {kShellCompDirectiveNoSpace, "ShellCompDirectiveNoSpace"},
      {kShellCompDirectiveNoFileComp, "ShellCompDirectiveNoFileComp"},
      {kShellCompDirectiveFilterFileExt, "ShellCompDirectiveFilterFileExt"},
      {kShellCompDirectiveFilterDirs, "ShellCompDirectiveFilterDirs"},
      {kShellCompDirectiveKeepOrder, "ShellCompDirectiveKeepOrder"},
  };
  std::string text;
  for (const auto& [bit, name] : kNames) {
    if ((directive & bit) != 0) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text.empty() ? "ShellCompDirectiveDefault" : text;
}

Completions completeCommandLine(Command& root, const std::vector<std::string>& words, std::string& problem) {
  problem.clear();
  if (words.empty()) return {};
  const std::string word = words.back();
  const std::vector<std::string> before(words.begin(), words.end() - 1);
  root.addHelpFlags();
  // The partial word is kept out of the search, so it cannot select a command even when it spells
  // one in full.
  Command::Found found = root.find(before);
  if (!found.status) {
    problem = format("unable to find a command for arguments: %s", wordList(before));
    return {};
  }
  Command& command = *found.command;
  FlagValueCheck check = checkFlagValue(command, found.args, word);

  std::vector<std::string> args = check.args;
  bool flagsStillAllowed = true;
  if (!command.disableFlagParsing()) {
    // A "--" already on the line ends the flags: then nothing is a flag any more.
    std::vector<std::string> withEnd = args;
    // The extra "--" reveals an earlier one: after "-- x" it counts as an argument itself, giving
    // 2 positionals against 1, while a plain "x" gives 1 both times.
    withEnd.push_back("--");
    (void)command.flags().parse(withEnd);
    const std::size_t countWithEnd = command.flags().positional().size();
    // The real words are parsed last, because the positionals and changed marks read from here on
    // must be theirs and not the trial's.
    if (auto parsed = command.flags().parse(args); !parsed) {
      problem =
          format("Error while parsing flags from args %s: %s", wordList(args), parsed.error().message());
      return {};
    }
    flagsStillAllowed = countWithEnd == command.flags().positional().size();
    if (command.flags().getBool("help").value_or(false)) return {{}, kShellCompDirectiveNoFileComp};
    args = command.flags().positional();
  }
  if (!check.problem.empty() && flagsStillAllowed) {
    problem = check.problem;
    return {};
  }
  const std::string& toComplete = check.toComplete;
  Flag* flag = flagsStillAllowed ? check.flag : nullptr;

  Completions result;
  if (flag == nullptr && toComplete.starts_with("-") && toComplete.find('=') == std::string::npos &&
      flagsStillAllowed) {
    result.candidates = requiredFlagNames(command, toComplete);
    // Other flags are offered only when no outstanding required flag matches the word.
    if (result.candidates.empty()) {
      for (const Flag* each : command.flags().sorted()) {
        if (!each->changed) addFlagName(result.candidates, *each, toComplete);
      }
    }
    result.directive = kShellCompDirectiveNoFileComp;
    if (result.candidates.size() == 1 && result.candidates.front().value.ends_with("=")) {
      result.directive = kShellCompDirectiveNoSpace;
    }
    // A command whose flag parsing is disabled goes on to its own completion function, which can
    // add candidates and replaces the directive.
    if (!command.disableFlagParsing()) return result;
  } else if (flag == nullptr) {
    bool localFlagGiven = false;
    for (const Flag* each : command.flags().sorted()) localFlagGiven = localFlagGiven || each->changed;
    if (args.empty() && !localFlagGiven) {
      for (const Command* sub : command.commands()) {
        if (!sub->isAvailable() && sub->name() != kHelpCommandName) continue;
        if (sub->hidden()) continue;
        if (sub->name().starts_with(toComplete)) {
          result.candidates.push_back({sub->name(), sub->shortDescription()});
        }
        // Set for a visible subcommand even if its name does not match, so a mistyped name does
        // not bring up file names.
        result.directive = kShellCompDirectiveNoFileComp;
      }
    }
    auto required = requiredFlagNames(command, toComplete);
    result.candidates.insert(result.candidates.end(), required.begin(), required.end());
  }

  const CompletionFunc& supply = flag != nullptr ? flag->completion : command.argsCompletion();
  // A flag value without a function ends with no candidates and the default directive, which
  // leaves file names to the shell.
  if (supply) {
    Completions supplied = supply(command, args, toComplete);
    result.candidates.insert(result.candidates.end(), supplied.candidates.begin(), supplied.candidates.end());
    result.directive = supplied.directive;
  }
  return result;
}

std::unique_ptr<Command> newCompleteRequestCommand(bool withDescriptions) {
  auto request = std::make_unique<Command>(
      std::string(withDescriptions ? kCompleteRequestName : kCompleteNoDescRequestName) + " [command-line]",
      "Request shell completion choices for the specified command-line");
  request->setHidden(true);
  // The words belong to the line being completed; parsed here, its "--flag" words would be taken
  // for flags of this command.
  request->setDisableFlagParsing(true);
  request->setArgs(minimumArgs(1));
  request->setRun([withDescriptions](Command& self, const std::vector<std::string>& words) -> Result<void> {
    std::string problem;
    const Completions completions = completeCommandLine(self.root(), words, problem);
    if (!problem.empty()) self.diagnostics() << "[Error] " << problem << "\n";
    std::ostream& out = self.out();
    for (const Candidate& candidate : completions.candidates) {
      std::string line = candidate.value;
      if (withDescriptions && !candidate.description.empty()) line += "\t" + candidate.description;
      // The cut comes after the description is joined on: "apply<TAB>First\nSecond" is printed as
      // "apply<TAB>First".
      line = line.substr(0, line.find('\n'));  // a description must not add lines
      const auto first = line.find_first_not_of(" \t\r\v\f");
      const auto last = line.find_last_not_of(" \t\r\v\f");
      line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
      out << line << "\n";
    }
    out << ":" << completions.directive << "\n";
    self.diagnostics() << "Completion ended with directive: " << directiveText(completions.directive) << "\n";
    // One check after the last write is enough, since a stream that has failed stays failed until
    // it is cleared.
    if (!out.good()) return fail("cannot write to the output stream");
    return ok();
  });
  return request;
}

}  // namespace orvane::cli
