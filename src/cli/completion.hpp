// Shell completion: the candidates a command line can be completed with, and the
// hidden request commands that completion scripts (and kubectl, through its
// plugin completion helpers) call to get them.
//
// The protocol: `<program> __complete <words...> <word being completed>` prints one
// candidate a line ("value<TAB>description", or the value alone for
// `__completeNoDesc`), then a line ":<directive>" where the directive is the
// bit set below. A human-readable "Completion ended with directive: ..." line goes
// to the diagnostics stream, never to the output the scripts parse.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

class Command;

// How the shell should treat the candidates; a bit set.
using ShellCompDirective = unsigned;
// An error happened; the shell offers nothing.
inline constexpr ShellCompDirective kShellCompDirectiveError = 1;
// No space after the single completed candidate.
inline constexpr ShellCompDirective kShellCompDirectiveNoSpace = 2;
// No file-name completion when there is no candidate.
inline constexpr ShellCompDirective kShellCompDirectiveNoFileComp = 4;
// The candidates are file extensions to filter file names with.
inline constexpr ShellCompDirective kShellCompDirectiveFilterFileExt = 8;
// Complete directory names only; a single candidate names the directory to look in.
inline constexpr ShellCompDirective kShellCompDirectiveFilterDirs = 16;
// Keep the candidates in the order given instead of sorting them.
inline constexpr ShellCompDirective kShellCompDirectiveKeepOrder = 32;
// The shell's normal behaviour (file names when there is no candidate).
inline constexpr ShellCompDirective kShellCompDirectiveDefault = 0;

// The directive's names joined with ", " ("ShellCompDirectiveDefault" for none).
std::string directiveText(ShellCompDirective directive);

// One completion candidate with an optional description.
struct Candidate {
  std::string value;
  std::string description;
};

struct Completions {
  std::vector<Candidate> candidates;
  ShellCompDirective directive = kShellCompDirectiveDefault;
};

// Supplies candidates for a flag's value or a command's positional arguments.
// `args` are the positional arguments already on the line, `toComplete` the
// partial word; the flags of `command` are parsed when it is called.
using CompletionFunc = std::function<Completions(Command& command, const std::vector<std::string>& args,
                                                 std::string_view toComplete)>;

// The candidates for the command line `words` (the program name left out), whose
// last word is the one being completed. Never fails: a line that names no
// command or carries malformed flags yields no candidates with the default
// directive, and the reason in `problem` (empty when there is none).
Completions completeCommandLine(Command& root, const std::vector<std::string>& words, std::string& problem);

inline constexpr std::string_view kCompleteRequestName = "__complete";
inline constexpr std::string_view kCompleteNoDescRequestName = "__completeNoDesc";

// The hidden "__complete" command (or "__completeNoDesc" without descriptions)
// that answers the protocol above on its output stream; its diagnostics stream
// receives the closing remark and any problem.
std::unique_ptr<Command> newCompleteRequestCommand(bool withDescriptions);

}  // namespace orvane::cli
