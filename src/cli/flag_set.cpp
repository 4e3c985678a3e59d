/*
 * Keeps flag definitions in a map ordered by name, fills them from command-line arguments, and
 * serves typed values and help text. The add functions all go through define, which gives each
 * flag its default as its first value. parse hands each flag argument to parseLong or parseShort;
 * these find the flag, choose the text of its value and pass it to set, which converts it and
 * marks the flag as changed. The getters read the same value, so they return the default until set
 * has succeeded. Flags must be defined before parse meets them.
 */
#include "cli/flag_set.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "cli/flag_values.hpp"
#include "platform/format.hpp"

namespace orvane::cli {
namespace {

using ArgIterator = std::vector<std::string>::const_iterator;

// For mistakes in the program's own calls, such as defining a name twice. Bad user input is
// returned as a failed Result instead.
[[noreturn]] void programmingError(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// These names appear in the messages of typedLookup. Help uses typeWord, where the integer type
// reads "int".
std::string typeName(FlagType type) {
  switch (type) {
    case FlagType::text: return "string";
    case FlagType::boolean: return "bool";
    case FlagType::int64: return "int64";
  }
  return "unknown";
}

// The flag as messages name it: "--name", or "-n, --name" with a one-letter form.
std::string displayedName(const Flag& flag) {
  if (flag.shorthand != 0) return format("-%s, --%s", std::string(1, flag.shorthand), flag.name);
  return "--" + flag.name;
}

// The type is compared before a getter calls std::get on the value, so asking for the wrong type
// gives an error message and not a std::bad_variant_access exception.
Result<const Flag*> typedLookup(const FlagSet& set, std::string_view name, FlagType type) {
  const Flag* flag = set.lookup(name);
  if (flag == nullptr) return fail(format("flag accessed but not defined: %s", name));
  if (flag->type != type) {
    return fail(format("trying to get %s value of flag of type %s", typeName(type), typeName(flag->type)));
  }
  return flag;
}

}  // namespace

// Relies on `type` naming the alternative that defaultValue holds; std::get throws when they
// disagree. The add helpers pair them, and a caller of add must do the same.
std::string Flag::defaultText() const {
  switch (type) {
    case FlagType::text: return quote(std::get<std::string>(defaultValue));
    case FlagType::boolean: return std::get<bool>(defaultValue) ? "true" : "false";
    case FlagType::int64: return std::to_string(std::get<std::int64_t>(defaultValue));
  }
  return {};
}

bool Flag::defaultIsZero() const {
  switch (type) {
    case FlagType::text: return std::get<std::string>(defaultValue).empty();
    case FlagType::boolean: return !std::get<bool>(defaultValue);
    case FlagType::int64: return std::get<std::int64_t>(defaultValue) == 0;
  }
  return true;
}

std::string Flag::typeWord() const {
  if (!valueName.empty()) return valueName;
  switch (type) {
    case FlagType::text: return "string";
    // An empty word makes usagesOf print the bare name, as in "--validate" beside "--output
    // string".
    case FlagType::boolean: return "";
    case FlagType::int64: return "int";
  }
  return {};
}

Flag& FlagSet::define(Flag flag) {
  if (flags_.contains(flag.name)) programmingError("flag redefined: " + flag.name);
  // Flags without a one-letter form all carry 0, so 0 must be left out or the second such flag
  // would look like a duplicate.
  if (flag.shorthand != 0 && lookupShorthand(flag.shorthand) != nullptr) {
    programmingError(format("unable to redefine %q shorthand", std::string(1, flag.shorthand)));
  }
  // Overwrites any value the caller put in the Flag, so a new flag starts at its default.
  flag.value = flag.defaultValue;
  // The key is a separate copy, because the Flag moved into the map keeps its name too. Map
  // entries do not move, so the returned reference and pointers from lookup survive later
  // definitions.
  std::string name = flag.name;
  return flags_.emplace(std::move(name), std::move(flag)).first->second;
}

void FlagSet::addString(std::string name, std::string defaultValue, std::string help) {
  define(Flag{.name = std::move(name),
              .type = FlagType::text,
              .help = std::move(help),
              .defaultValue = std::move(defaultValue)});
}

void FlagSet::addBool(std::string name, bool defaultValue, std::string help) {
  define(Flag{.name = std::move(name),
              .type = FlagType::boolean,
              .help = std::move(help),
              .defaultValue = defaultValue});
}

void FlagSet::addInt64(std::string name, std::int64_t defaultValue, std::string help) {
  define(Flag{.name = std::move(name),
              .type = FlagType::int64,
              .help = std::move(help),
              .defaultValue = defaultValue});
}

void FlagSet::addBoolWithShorthand(std::string name, char shorthand, bool defaultValue, std::string help) {
  define(Flag{.name = std::move(name),
              .shorthand = shorthand,
              .type = FlagType::boolean,
              .help = std::move(help),
              .defaultValue = defaultValue});
}

void FlagSet::add(Flag flag) {
  define(std::move(flag));
}

void FlagSet::markHidden(std::string_view name) {
  Flag* flag = lookup(name);
  if (flag == nullptr) programmingError(format("flag %q does not exist", name));
  flag->hidden = true;
}

// Records the mark; parse does not look at it and succeeds when a required flag is absent.
void FlagSet::markRequired(std::string_view name) {
  Flag* flag = lookup(name);
  if (flag == nullptr) programmingError(format("no such flag -%v", name));
  flag->required = true;
}

void FlagSet::setCompletion(std::string_view name, CompletionFunc completion) {
  Flag* flag = lookup(name);
  if (flag == nullptr) programmingError(format("flag %q does not exist", name));
  flag->completion = std::move(completion);
}

const Flag* FlagSet::lookup(std::string_view name) const {
  // The map's std::less<> comparator lets find take the string_view without building a
  // std::string.
  const auto found = flags_.find(name);
  return found == flags_.end() ? nullptr : &found->second;
}

Flag* FlagSet::lookup(std::string_view name) {
  const auto found = flags_.find(name);
  return found == flags_.end() ? nullptr : &found->second;
}

// Scans the whole map. define keeps letters unique, so at most one flag matches a nonzero letter.
const Flag* FlagSet::lookupShorthand(char shorthand) const {
  for (const auto& [name, flag] : flags_) {
    if (flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

Result<std::string> FlagSet::getString(std::string_view name) const {
  TRY_ASSIGN(const Flag* flag, typedLookup(*this, name, FlagType::text));
  return std::get<std::string>(flag->value);
}

Result<bool> FlagSet::getBool(std::string_view name) const {
  TRY_ASSIGN(const Flag* flag, typedLookup(*this, name, FlagType::boolean));
  return std::get<bool>(flag->value);
}

Result<std::int64_t> FlagSet::getInt64(std::string_view name) const {
  TRY_ASSIGN(const Flag* flag, typedLookup(*this, name, FlagType::int64));
  return std::get<std::int64_t>(flag->value);
}

// Tells whether the flag was given, not whether its value differs: "--validate=false" counts as
// changed although false is the default.
bool FlagSet::changed(std::string_view name) const {
  const Flag* flag = lookup(name);
  return flag != nullptr && flag->changed;
}

// A value that does not convert returns before the assignment, leaving the flag's value and its
// changed mark as they were. When a flag is given twice, the later value wins.
Result<void> FlagSet::set(Flag& flag, std::string_view text) {
  auto invalid = [&](const Error& reason) {
    return fail(format("invalid argument %q for %q flag: %v", text, displayedName(flag), reason));
  };
  switch (flag.type) {
    case FlagType::text: flag.value = std::string(text); break;
    case FlagType::boolean: {
      const auto parsed = parseBoolValue(text);
      if (!parsed) return invalid(parsed.error());
      flag.value = *parsed;
      break;
    }
    case FlagType::int64: {
      const auto parsed = parseInt64Value(text);
      if (!parsed) return invalid(parsed.error());
      flag.value = *parsed;
      break;
    }
  }
  flag.changed = true;
  return ok();
}

// For a text flag "output", the arguments a --output f - -- --x set output to "f" and leave a, -
// and --x as positionals. Positionals are cleared first, but flag values from an earlier parse
// stay, as do flags set before an error.
Result<void> FlagSet::parse(const std::vector<std::string>& args) {
  positional_.clear();
  auto next = args.begin();
  while (next != args.end()) {
    const std::string& arg = *next++;
    // A lone "-" and an empty argument are positionals.
    if (arg.size() < 2 || arg[0] != '-') {
      positional_.push_back(arg);
      continue;
    }
    // Must come before the test for a second dash, or parseLong would refuse "--" as bad syntax.
    if (arg == "--") {
      positional_.insert(positional_.end(), next, args.end());
      break;
    }
    if (arg[1] == '-') {
      // The returned iterator is already past a value taken from the following argument, so that
      // value is not read again as a positional.
      TRY_ASSIGN(next, parseLong(arg, next, args.end()));
    } else {
      TRY_ASSIGN(next, parseShort(arg, next, args.end()));
    }
  }
  return ok();
}

Result<ArgIterator> FlagSet::parseLong(const std::string& arg, ArgIterator next, ArgIterator end) {
  std::string_view body = std::string_view(arg).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') return fail(format("bad flag syntax: %s", arg));
  const auto equals = body.find('=');
  // Without "=", `equals` is npos and the whole body is the name. With it the first "=" splits, so
  // "--output=a=b" gives "a=b", and "--output=" gives an empty value without taking the next
  // argument.
  const std::string_view name = body.substr(0, equals);
  Flag* flag = lookup(name);
  if (flag == nullptr) return fail(format("unknown flag: --%s", name));
  std::string value;
  if (equals != std::string_view::npos) {
    value = body.substr(equals + 1);
  } else if (flag->type == FlagType::boolean) {
    // A bare true/false flag never takes the next argument: "--validate false" sets true and
    // leaves "false" as a positional.
    value = "true";
  } else if (next != end) {
    // The next argument is taken whatever it looks like, even with a leading dash.
    value = *next++;
  } else {
    return fail(format("flag needs an argument: %s", arg));
  }
  TRY(set(*flag, value));
  return next;
}

Result<ArgIterator> FlagSet::parseShort(const std::string& arg, ArgIterator next, ArgIterator end) {
  // "-abc" may be several one-letter flags in a row; a value ends the run.
  std::string_view letters = std::string_view(arg).substr(1);
  while (!letters.empty()) {
    const char letter = letters[0];
    const Flag* found = lookupShorthand(letter);
    if (found == nullptr) {
      return fail(format("unknown shorthand flag: '%s' in -%s", std::string(1, letter), letters));
    }
    // lookupShorthand returns a const flag, so it is looked up again by name to be changed. This
    // cannot fail, as define stores a flag under its own name.
    Flag& flag = *lookup(found->name);
    std::string value;
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      letters = {};
    } else if (flag.type == FlagType::boolean) {
      value = "true";
      // Drops one letter and lets the loop go on. With a and b true/false and n taking a value,
      // "-abn5" sets a and b to true and n to "5"; the other branches empty `letters` or fail.
      letters.remove_prefix(1);
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      letters = {};
    } else if (next != end) {
      value = *next++;
      letters = {};
    } else {
      return fail(format("flag needs an argument: '%s' in -%s", std::string(1, letter), letters));
    }
    TRY(set(flag, value));
  }
  return next;
}

// The pointers lead into the map and hold as long as the set does. Hidden flags are included.
std::vector<const Flag*> FlagSet::sorted() const {
  std::vector<const Flag*> result;
  result.reserve(flags_.size());
  for (const auto& [name, flag] : flags_) result.push_back(&flag);
  return result;
}

// Applies the same tests as usagesOf, so this is true exactly when usages() has a line to print.
bool FlagSet::hasVisible() const {
  return std::ranges::any_of(flags_,
                             [](const auto& entry) { return !entry.second.hidden && !entry.second.global; });
}

bool FlagSet::hasVisibleGlobal() const {
  return std::ranges::any_of(flags_,
                             [](const auto& entry) { return !entry.second.hidden && entry.second.global; });
}

std::string FlagSet::usages() const {
  return usagesOf(false);
}

std::string FlagSet::globalUsages() const {
  return usagesOf(true);
}

std::string FlagSet::usagesOf(bool global) const {
  // Each line is "  -h, --name type" padded to a common column, then the help
  // text (continuation lines indented to that column) and a non-zero default.
  struct Line {
    std::string head;
    std::string help;
  };
  // Two passes are needed, since the column depends on the longest head. "  -h, --help" has 12
  // characters and "      --output string" has 21, so the heads get 12 and 3 spaces and both help
  // texts start after 24 characters.
  std::vector<Line> lines;
  std::size_t width = 0;
  for (const Flag* flag : sorted()) {
    if (flag->hidden || flag->global != global) continue;
    // Six spaces take the place of "  -h, ", which lines up the long names.
    std::string head = flag->shorthand != 0
                           ? format("  -%s, --%s", std::string(1, flag->shorthand), flag->name)
                           : format("      --%s", flag->name);
    if (const std::string word = flag->typeWord(); !word.empty()) head += " " + word;
    width = std::max(width, head.size());
    std::string help = flag->help;
    if (!flag->defaultIsZero()) help += format(" (default %s)", flag->defaultText());
    lines.push_back({std::move(head), std::move(help)});
  }
  std::string out;
  for (const auto& line : lines) {
    std::string help;
    for (const char c : line.help) {
      help += c;
      if (c == '\n') help += std::string(width + 3, ' ');
    }
    out += line.head + std::string(width - line.head.size() + 3, ' ') + help + "\n";
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\t')) out.pop_back();
  return out;
}

}  // namespace orvane::cli
