#include "front/fast_token.hpp"

#include <cstdint>
#include <map>
#include <string_view>

#include "auth/aws/environment_provider.hpp"
#include "auth/aws/presigned_token.hpp"
#include "credentials/exec_credential.hpp"
#include "credentials/kept_tokens.hpp"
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
    // The AWS flags (auth/aws/token_flags.hpp).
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

// The OIDC answer: tokens good past the margin, from flags or variables.
std::optional<std::string> oidcAnswer(const ParsedFlags& flags, std::chrono::system_clock::time_point now,
                                      const credentials::VariableLookup& variables) {
  const auto config = credentials::parseOIDCTokenFlags(flags, variables);
  if (!config) return std::nullopt;
  // Tokens kept from a refresh may be newer than the ones passed: the full
  // program decides.
  if (credentials::keptTokensExist(config->kubeConfigPath, config->user, variables)) return std::nullopt;
  const auto status = credentials::answerWithoutRefresh(*config, now);
  if (!status || !*status) return std::nullopt;
  return credentials::encodeExecCredential(**status);
}

// The AWS answer: a cluster, a region and access keys in the variables,
// which the credential chain takes before anything else. A named profile is
// left to the full program, as is every error.
std::optional<std::string> awsAnswer(const ParsedFlags& flags, std::chrono::system_clock::time_point now,
                                     const credentials::VariableLookup& variables) {
  const std::string cluster = flags.getString("cluster").value_or("");
  const std::string region = flags.getString("aws-sts-region").value_or("");
  if (cluster.empty() || region.empty()) return std::nullopt;
  const aws::Environment environment = [&variables](const std::string& name) { return variables(name); };
  for (const char* profile : {"AWS_PROFILE", "AWS_DEFAULT_PROFILE"}) {
    if (aws::nonEmpty(environment, profile)) return std::nullopt;
  }
  const auto keys = aws::environmentCredentials(environment);
  if (!keys || !*keys) return std::nullopt;
  const auto status = aws::presignedTokenStatus(cluster, region, **keys, now);
  if (!status) return std::nullopt;
  return credentials::encodeExecCredential(*status);
}

}  // namespace

std::optional<std::string> fastTokenAnswer(const std::vector<std::string>& args,
                                           std::chrono::system_clock::time_point now,
                                           const credentials::VariableLookup& variables) {
  if (args.empty() || args[0] != "token") return std::nullopt;
  ParsedFlags flags;
  if (!parse(args, flags)) return std::nullopt;
  const std::string type = flags.getString("type").value_or("");
  if (type == "oidc") return oidcAnswer(flags, now, variables);
  if (type == "aws") return awsAnswer(flags, now, variables);
  return std::nullopt;
}

}  // namespace orvane::front
