// Typed command-line flags and their parser: `--name=value`, `--name value`, a bare
// `--name` for a true/false flag, one-letter forms (`-h`), and `--` to end the
// flags. Flags may appear anywhere among the positional arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/completion.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

enum class FlagType { text, boolean, int64 };

// One defined flag and its current value.
struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  FlagType type = FlagType::text;
  std::string help;
  std::variant<std::string, bool, std::int64_t> defaultValue;
  std::variant<std::string, bool, std::int64_t> value;
  bool hidden = false;
  bool required = false;
  bool changed = false;  // set on the command line
  // Defined on the root for every command (help lists it apart, under
  // "Global Flags:").
  bool global = false;
  // The type word help shows instead of the type's own ("Level"), if any.
  std::string valueName;
  CompletionFunc completion;

  // The default as help shows it: quoted text, "true"/"false", or a number.
  std::string defaultText() const;
  // Whether the default is the type's zero value (then help leaves it out).
  bool defaultIsZero() const;
  // The type word help prints after the flag name ("string", "int", none for true/false).
  std::string typeWord() const;
};

class FlagSet {
 public:
  // Defining a flag whose name is taken is a programming error and stops the program.
  void addString(std::string name, std::string defaultValue, std::string help);
  void addBool(std::string name, bool defaultValue, std::string help);
  void addInt64(std::string name, std::int64_t defaultValue, std::string help);
  // A true/false flag with a one-letter form as well (`-h`).
  void addBoolWithShorthand(std::string name, char shorthand, bool defaultValue, std::string help);
  // A flag defined in full; its value starts as its default.
  void add(Flag flag);

  // Naming an undefined flag in these is a programming error and stops the program.
  void markHidden(std::string_view name);
  void markRequired(std::string_view name);
  void setCompletion(std::string_view name, CompletionFunc completion);

  const Flag* lookup(std::string_view name) const;
  Flag* lookup(std::string_view name);
  const Flag* lookupShorthand(char shorthand) const;
  bool empty() const { return flags_.empty(); }

  // Typed values by name. An undefined name fails with
  // "flag accessed but not defined: NAME"; a flag of another type with
  // "trying to get TYPE value of flag of type OTHER".
  Result<std::string> getString(std::string_view name) const;
  Result<bool> getBool(std::string_view name) const;
  Result<std::int64_t> getInt64(std::string_view name) const;
  // Whether the flag was given on the command line (false for undefined names).
  bool changed(std::string_view name) const;

  // Sets a flag from its text form as the command line would. A malformed value
  // fails with `invalid argument "VALUE" for "--NAME" flag: REASON`.
  Result<void> set(Flag& flag, std::string_view text);

  // Parses `args`: flags are set, everything else (and everything after "--")
  // becomes a positional argument. Errors are the parser's own messages
  // ("unknown flag: --x", "flag needs an argument: --x", ...).
  Result<void> parse(const std::vector<std::string>& args);
  const std::vector<std::string>& positional() const { return positional_; }

  // The flags in name order (the order help and completion list them in).
  std::vector<const Flag*> sorted() const;
  // Whether any flag of the command's own (not a global one) is shown in help.
  bool hasVisible() const;
  // Whether any global flag is shown in help.
  bool hasVisibleGlobal() const;
  // The aligned "Flags:" block of help, one line per visible flag of the
  // command's own, without a trailing newline.
  std::string usages() const;
  // The same block for the visible global flags ("Global Flags:").
  std::string globalUsages() const;

 private:
  Flag& define(Flag flag);
  std::string usagesOf(bool global) const;
  Result<std::vector<std::string>::const_iterator> parseLong(const std::string& arg,
                                                             std::vector<std::string>::const_iterator next,
                                                             std::vector<std::string>::const_iterator end);
  Result<std::vector<std::string>::const_iterator> parseShort(const std::string& arg,
                                                              std::vector<std::string>::const_iterator next,
                                                              std::vector<std::string>::const_iterator end);

  std::map<std::string, Flag, std::less<>> flags_;
  std::vector<std::string> positional_;
};

}  // namespace orvane::cli
