#include "front/fast_token.hpp"

#include <cstdint>
#include <map>
#include <string_view>

#include "credentials/exec_credential.hpp"
#include "credentials/token_answer.hpp"

namespace orvane::front {
namespace {

using credentials::FlagAccess;

enum class FlagKind { text, int64 };

// The token command's flags as read from the arguments, defined by the same
// calls that define them on the full program's command.
class ParsedFlags final : public FlagAccess {
 public:
  ParsedFlags() {
    addString("type", "", "");
    // The AWS flags; an AWS call is always left to the full program.
    addString("cluster", "", "");
    addString("aws-sts-region", "", "");
    credentials::AddOIDCFlags(*this);
  }

  void addString(std::string name, std::string, std::string) override {
    kinds_.emplace(std::move(name), FlagKind::text);
  }
  void addInt64(std::string name, std::int64_t, std::string) override {
    kinds_.emplace(std::move(name), FlagKind::int64);
  }
  Result<std::string> getString(std::string_view name) const override {
    const auto found = values_.find(std::string(name));
    return found == values_.end() ? std::string() : found->second;
  }
  Result<std::int64_t> getInt64(std::string_view name) const override {
    const auto found = values_.find(std::string(name));
    if (found == values_.end()) return std::int64_t{0};
    return plainDecimal(found->second).value();  // checked by set()
  }

  // Takes the value of flag `name`; false for anything the front program does
  // not read exactly as the full program: an unknown or repeated flag, a
  // number that is not plain decimal.
  bool set(std::string_view name, std::string value) {
    const auto kind = kinds_.find(std::string(name));
    if (kind == kinds_.end() || values_.contains(kind->first)) return false;
    if (kind->second == FlagKind::int64 && !plainDecimal(value)) return false;
    values_.emplace(kind->first, std::move(value));
    return true;
  }

 private:
  // "0", or digits without a leading zero that fit an int64 (the full
  // program reads "0…" as octal and knows other forms; it answers those).
  static std::optional<std::int64_t> plainDecimal(std::string_view text) {
    if (text == "0") return 0;
    if (text.empty() || text.size() > 18 || text[0] < '1' || text[0] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  }

  std::map<std::string, FlagKind, std::less<>> kinds_;
  std::map<std::string, std::string, std::less<>> values_;
};

// Reads the arguments after "token"; false at anything but long flags.
bool parse(const std::vector<std::string>& args, ParsedFlags& flags) {
  for (auto next = args.begin() + 1; next != args.end();) {
    const std::string_view arg = *next++;
    if (arg.size() < 3 || !arg.starts_with("--") || arg[2] == '-' || arg[2] == '=') return false;
    const std::string_view body = arg.substr(2);
    const auto equals = body.find('=');
    if (equals != std::string_view::npos) {
      if (!flags.set(body.substr(0, equals), std::string(body.substr(equals + 1)))) return false;
      continue;
    }
    // "--name value": a value that looks like a flag is left to the full program.
    if (next == args.end() || next->starts_with("-")) return false;
    if (!flags.set(body, *next++)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> fastTokenAnswer(const std::vector<std::string>& args,
                                           std::chrono::system_clock::time_point now,
                                           const credentials::VariableLookup& variables) {
  if (args.empty() || args[0] != "token") return std::nullopt;
  ParsedFlags flags;
  if (!parse(args, flags)) return std::nullopt;
  if (flags.getString("type").value_or("") != "oidc") return std::nullopt;
  const auto config = credentials::parseOIDCTokenFlags(flags, variables);
  if (!config) return std::nullopt;
  const auto status = credentials::answerWithoutRefresh(*config, now);
  if (!status || !*status) return std::nullopt;
  return credentials::encodeExecCredential(**status);
}

}  // namespace orvane::front
