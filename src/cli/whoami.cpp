/*
 * Works out from a kubeconfig alone who a context logs in as, and prints it as text or JSON.
 * whoamiMain checks the flags, loads the config and calls describeContext, which finds the context
 * and its user entry and lets describeUser recognise the form of the entry. An exec entry of the
 * token command is read back through readTokenArguments, with the parser of that command; the
 * other forms are read straight from the JSON. The results gather in one Identity, where an empty
 * or unset field means "not known" and is mostly left out of the output. Token claims are shown as
 * found, since no signature is checked.
 */
#include "cli/whoami.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "auth/aws/token_flags.hpp"
#include "cli/root.hpp"
#include "cli/token.hpp"
#include "credentials/duration_text.hpp"
#include "kubeconfig/path_options.hpp"
#include "platform/format.hpp"
#include "platform/oidc/jwt.hpp"

namespace orvane::cli {
namespace {

using std::chrono::sys_seconds;

// Gives an empty string for a body that is no object, a missing key and a value of another type
// alike, so callers need only one check. A "sub" of 42, for instance, reads as empty.
std::string textField(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The claims of a token read without checking its signature; nothing when it
// is no JWT (an opaque bearer token, say).
std::optional<nlohmann::json> claimsOf(std::string_view token) {
  while (!token.empty() && token.front() == '"') token.remove_prefix(1);
  while (!token.empty() && token.back() == '"') token.remove_suffix(1);
  // Quotes around the token are gone by now; left in place they would become part of its first and
  // last segments.
  auto jwt = oidc::parseJwt(token);
  if (!jwt) return std::nullopt;
  return std::move(jwt->claims);
}

// Subject and email are overwritten even when the claims lack them, while the issuer is replaced
// only by a non-empty "iss". An issuer taken from the entry therefore has to be set before this
// call, and survives a token that names none.
void takeClaims(Identity& identity, const nlohmann::json& claims) {
  if (auto issuer = textField(claims, "iss"); !issuer.empty()) identity.issuer = issuer;
  identity.subject = textField(claims, "sub");
  identity.email = textField(claims, "email");
  // The claim may be one string or a list: "dev" gives one group, and ["dev", 7, "ops"] gives dev
  // and ops, the number being skipped.
  if (auto groups = claims.find("groups"); groups != claims.end()) {
    if (groups->is_string()) identity.groups.push_back(groups->get<std::string>());
    if (groups->is_array()) {
      for (const auto& group : *groups)
        if (group.is_string()) identity.groups.push_back(group.get<std::string>());
    }
  }
}

// The variables of an exec entry, as kubectl sets them for the command.
credentials::VariableLookup execVariables(const nlohmann::json& exec) {
  // `exec` must be a JSON object, as value() throws on other types; describeUser checks this
  // first. The lookup holds its own copy of the variables and so does not depend on `exec`
  // afterwards.
  return [env = exec.value("env", nlohmann::json())](std::string_view name) -> std::optional<std::string> {
    if (!env.is_array()) return std::nullopt;
    for (const auto& variable : env) {
      // The first entry of that name wins. One whose value is missing or no string gives an empty
      // string, which is not the same as the nullopt for an unknown variable.
      if (textField(variable, "name") == name) return textField(variable, "value");
    }
    return std::nullopt;
  };
}

Result<void> describeTokenCommand(Identity& identity, const nlohmann::json& exec,
                                  const std::vector<std::string>& args) {
  return readTokenArguments(
      args, [&](const std::string& type, const credentials::FlagAccess& flags) -> Result<void> {
        if (type == "aws") {
          // This branch sets no expiry and no refresh token state, so neither appears in the
          // output for an AWS entry.
          TRY_ASSIGN(auto aws, aws::parseTokenFlags(flags));
          identity.method = "aws";
          identity.awsCluster = aws.clusterName;
          identity.region = aws.region;
          return ok();
        }
        if (type != "oidc")
          return fail(format("the token command of its exec entry has the unknown type %q", type));
        // Some settings can come from the entry's own variables, so they are looked up in `exec`
        // and not in the environment of this process.
        TRY_ASSIGN(auto oidc, credentials::parseOIDCTokenFlags(flags, execVariables(exec)));
        identity.method = oidc.useComboToken() ? "oidc-combo" : "oidc";
        identity.issuer = oidc.issuerURI;
        identity.refreshTokenKept = !oidc.refreshToken.empty();
        if (auto claims = claimsOf(oidc.idToken)) takeClaims(identity, *claims);
        // A failure to work out the expiry is not an error: the field stays unset and the rest of
        // the identity is still shown.
        if (auto expiry = credentials::execCredentialStatusExp(oidc.idToken, oidc.accessTokenExpiryTime))
          identity.expiry = *expiry;
        return ok();
      });
}

// Fills `identity` from the user entry `user`; false when this program does
// not write entries of that form.
Result<bool> describeUser(Identity& identity, const nlohmann::json& user, bool loginContextName) {
  // An exec object settles the matter: each path in this block returns, so an auth-provider or
  // token beside it is not looked at.
  if (auto exec = user.find("exec"); exec != user.end() && exec->is_object()) {
    std::vector<std::string> args;
    if (auto found = exec->find("args"); found != exec->end() && found->is_array()) {
      for (const auto& arg : *found)
        if (arg.is_string()) args.push_back(arg.get<std::string>());
    }
    // Only what follows the first "token" is parsed: ["token", "--type=aws"] passes on
    // ["--type=aws"]. This form is accepted whatever the context is called.
    if (auto token = std::ranges::find(args, "token"); token != args.end()) {
      TRY(describeTokenCommand(identity, *exec, {std::next(token), args.end()}));
      return true;
    }
    // Needs identity.cluster to be filled in already. For the cluster "prod" the arguments must be
    // exactly ["--audience=prod"].
    if (loginContextName && args.size() == 1 && args.front() == "--audience=" + identity.cluster) {
      // The command named fetches a fresh token each time; the entry keeps none.
      identity.method = "centralized-exec";
      return true;
    }
    return false;
  }
  // The remaining forms hold nothing particular to this program, so the name of the context is
  // what decides whether they count as its logins.
  if (!loginContextName) return false;
  if (auto provider = user.find("auth-provider"); provider != user.end() && provider->is_object()) {
    if (textField(*provider, "name") != "oidc") return false;
    const nlohmann::json settings = provider->value("config", nlohmann::json::object());
    identity.method = "oidc";
    identity.issuer = textField(settings, "idp-issuer-url");
    // Setting false differs from leaving the field unset: false is shown as "none", while unset
    // shows no line at all.
    identity.refreshTokenKept = !textField(settings, "refresh-token").empty();
    const std::string idToken = textField(settings, "id-token");
    if (auto claims = claimsOf(idToken)) takeClaims(identity, *claims);
    if (auto expiry = credentials::expirationFromIDToken(idToken)) identity.expiry = *expiry;
    return true;
  }
  // An empty token counts as no token. An opaque one yields the method alone, because there are no
  // claims to read.
  if (const std::string token = textField(user, "token"); !token.empty()) {
    identity.method = "bearer-token";
    if (auto claims = claimsOf(token)) {
      takeClaims(identity, *claims);
      if (auto expiry = credentials::expirationFromClaims(*claims)) identity.expiry = *expiry;
    }
    return true;
  }
  return false;
}

// `at` as strftime text of `pattern`, in local time or UTC; whole seconds
// since the epoch when it cannot be shown so.
std::string timeText(sys_seconds at, bool local, const char* pattern) {
  const time_t seconds = static_cast<time_t>(at.time_since_epoch().count());
  struct tm parts {};
  char text[64];
  // The _r functions fill the local `parts` instead of a shared static buffer. They return null
  // when the year does not fit, and strftime returns 0 when the text does not fit in `text`; both
  // cases fall back to the plain number.
  const bool split = local ? localtime_r(&seconds, &parts) != nullptr : gmtime_r(&seconds, &parts) != nullptr;
  if (!split || std::strftime(text, sizeof text, pattern, &parts) == 0)
    return std::to_string(at.time_since_epoch().count());
  return text;
}

std::string localTime(sys_seconds at) {
  return timeText(at, true, "%Y-%m-%d %H:%M:%S %z");
}

// Rounds `now` down to a whole second first. With `at` at second 100, a clock of 99.4 gives 1,
// 100.9 gives 0 and 101.0 gives -1, so zero lasts for the whole second of expiry.
std::int64_t secondsUntil(sys_seconds at, std::chrono::system_clock::time_point now) {
  return (at - std::chrono::floor<std::chrono::seconds>(now)).count();
}

// The formatter is given 32 bits, so larger spans are capped before the cast instead of changing
// value in it: 3000000000 becomes 2147483647.
std::string durationText(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  return credentials::SecondsToHrsMinSecs(static_cast<std::int32_t>(std::clamp(seconds, -kLimit, kLimit)));
}

// The sign picks the wording, and a past expiry is negated so that the duration is positive: -300
// is shown as 300 seconds ago.
std::string expiryText(sys_seconds at, std::chrono::system_clock::time_point now) {
  const std::int64_t left = secondsUntil(at, now);
  if (left > 0) return format("%s (in %s)", localTime(at), durationText(left));
  if (left < 0) return format("%s (expired %s ago)", localTime(at), durationText(-left));
  return format("%s (expires now)", localTime(at));
}

// The "Z" in the pattern is literal text, so it is right only together with the UTC conversion
// that `false` selects.
std::string rfc3339(sys_seconds at) {
  return timeText(at, false, "%Y-%m-%dT%H:%M:%SZ");
}

// Completion and the command itself both choose their files here, so the names offered for
// --context come from the same kubeconfig that is then read.
kubeconfig::PathOptions pathOptionsOf(const std::string& kubeconfigPath) {
  auto paths = kubeconfig::PathOptions::fromEnvironment();
  if (!kubeconfigPath.empty()) paths.explicitFile = kubeconfigPath;
  return paths;
}

// The context names of the kubeconfig files in effect, for completing --context.
Completions completeContexts(Command& command, const std::vector<std::string>&, std::string_view toComplete) {
  Completions completions;
  // Set before anything can fail, so that the shell does not offer file names even when the
  // kubeconfig cannot be loaded. Errors give an empty list, as there is nowhere useful to report
  // them during completion.
  completions.directive = kShellCompDirectiveNoFileComp;
  auto kubeconfigPath = command.getString("kubeconfig");
  auto config = kubeconfig::loadConfig(pathOptionsOf(kubeconfigPath ? *kubeconfigPath : std::string()));
  if (!config) return completions;
  for (const auto& [name, entry] : config->contexts) {
    if (name.starts_with(toComplete)) completions.candidates.push_back({name, ""});
  }
  return completions;
}

// The output format is checked before the kubeconfig is read, and the identity is complete before
// the first write, so a failure in any of these steps prints nothing on `writer`.
Result<void> whoamiMain(std::ostream& writer, const Environment& environment, const Command& command) {
  TRY_ASSIGN(auto context, command.getString("context"));
  TRY_ASSIGN(auto kubeconfigPath, command.getString("kubeconfig"));
  TRY_ASSIGN(auto output, command.getString("output"));
  if (!output.empty() && output != "json")
    return fail(format("unknown output format %q (the one format is \"json\")", output));
  auto config = kubeconfig::loadConfig(pathOptionsOf(kubeconfigPath));
  if (!config) return fail(errorf("unable to read the kubeconfig: %v", config.error()));
  TRY_ASSIGN(auto identity, describeContext(*config, context));
  // The time is taken once and passed down, which lets the formatting functions work from a given
  // moment; without a clock in the environment the system clock is used.
  const auto now = environment.clock != nullptr ? environment.clock->now() : systemClock().now();
  if (output == "json") {
    writer << identityJSON(identity, now).dump(2) << "\n";
  } else {
    writer << identityText(identity, now);
  }
  return ok();
}

}  // namespace

std::unique_ptr<Command> NewWhoAmICommand(std::ostream& writer, const Environment& environment) {
  auto command = std::make_unique<Command>(
      "whoami",
      "Show who a kubeconfig context logs in as: the login method, the identity and when the credential "
      "expires, read locally without showing a token");
  command->setArgs(noArgs());
  command->setExample(
      "  # The identity of the current context\n"
      "  kubectl orvane whoami\n\n"
      "  # The identity of another context, as JSON\n"
      "  kubectl orvane whoami --context prod-alice -o json");
  command->setOut(writer);
  command->addString("context", "", "(Optional) The context to show; the current context otherwise");
  command->addString("kubeconfig", "", "(Optional) Specifies the kubeconfig file to read");
  // Built as a Flag by hand because it needs the shorthand -o, which the addString calls above
  // have no argument for.
  command->flags().add(Flag{.name = "output",
                            .shorthand = 'o',
                            .type = FlagType::text,
                            .help = "(Optional) Output format: json; lines of text otherwise",
                            .defaultValue = std::string(),
                            .value = std::string()});
  command->setFlagCompletion("context", completeContexts);
  command->setRun([&writer, &environment](Command& self, const std::vector<std::string>&) {
    return whoamiMain(writer, environment, self);
  });
  return command;
}

Result<Identity> describeContext(const kubeconfig::Config& config, const std::string& context) {
  Identity identity;
  identity.context = context.empty() ? config.currentContext : context;
  if (identity.context.empty())
    return fail(Error("no context given and the kubeconfig has no current context")
                    .withHint("name one with --context"));
  auto found = config.contexts.find(identity.context);
  if (found == config.contexts.end())
    return fail(format("context %q not found in the kubeconfig", identity.context));
  // A missing cluster or user reads as empty. The empty user is rejected below even if the
  // kubeconfig has a user entry with an empty name.
  identity.cluster = textField(found->second.body, "cluster");
  identity.user = textField(found->second.body, "user");
  auto user = config.users.find(identity.user);
  if (identity.user.empty() || user == config.users.end())
    return fail(format("context %q has no user entry", identity.context));
  // The naming that describeUser relies on for forms without a token command: cluster "prod" and
  // user "alice" must be in a context called "prod-alice".
  const bool loginContextName = identity.context == identity.cluster + "-" + identity.user;
  auto described = describeUser(identity, user->second.body, loginContextName);
  if (!described)
    return fail(errorf("unable to read the user entry %q of context %q: %v", identity.user, identity.context,
                       described.error()));
  // Two checks are needed: `!described` means that a recognised entry could not be read,
  // `!*described` that the entry has a form or context name not recognised here.
  if (!*described)
    return fail(format("context %q was not written by %s: its user entry %q is not a login of this program",
                       identity.context, kProgramName, identity.user));
  return identity;
}

std::string identityText(const Identity& identity, std::chrono::system_clock::time_point now) {
  std::string text;
  auto line = [&text](std::string_view name, const std::string& value) {
    // Unknown fields give no line, so the calls below can pass each field without checking it.
    if (value.empty()) return;
    std::string label = std::string(name) + ":";
    // Pads the label so that values start in column 16: "Context:" gets seven spaces and "Refresh
    // token:" one. The max keeps a longer label from being cut off, but it would then touch its
    // value.
    label.resize(std::max<std::size_t>(label.size(), 15), ' ');
    text += label + value + "\n";
  };
  line("Context", identity.context);
  line("Cluster", identity.cluster);
  line("User", identity.user);
  line("Method", identity.method);
  line("Issuer", identity.issuer);
  line("Subject", identity.subject);
  line("Email", identity.email);
  std::string groups;
  for (const auto& group : identity.groups) groups += (groups.empty() ? "" : ", ") + group;
  line("Groups", groups);
  line("AWS cluster", identity.awsCluster);
  line("Region", identity.region);
  line("Expires", identity.expiry ? expiryText(*identity.expiry, now) : std::string());
  if (identity.refreshTokenKept) line("Refresh token", *identity.refreshTokenKept ? "kept" : "none");
  return text;
}

// The first four keys are present even when empty; the others appear only when known, so a reader
// must allow for their absence. The library keeps keys sorted, so the order of insertion here does
// not show in the output.
nlohmann::json identityJSON(const Identity& identity, std::chrono::system_clock::time_point now) {
  nlohmann::json out = {{"context", identity.context},
                        {"cluster", identity.cluster},
                        {"user", identity.user},
                        {"method", identity.method}};
  auto field = [&out](const char* name, const std::string& value) {
    if (!value.empty()) out[name] = value;
  };
  field("issuer", identity.issuer);
  field("subject", identity.subject);
  field("email", identity.email);
  if (!identity.groups.empty()) out["groups"] = identity.groups;
  field("awsCluster", identity.awsCluster);
  field("region", identity.region);
  if (identity.expiry) {
    const std::int64_t left = secondsUntil(*identity.expiry, now);
    out["expiry"] = rfc3339(*identity.expiry);
    out["expiresInSeconds"] = left;
    // The second of expiry already counts as expired, where the text form says "expires now". With
    // 300 seconds past, expiresInSeconds is -300 and expired is true.
    out["expired"] = left <= 0;
  }
  if (identity.refreshTokenKept) out["refreshTokenKept"] = *identity.refreshTokenKept;
  return out;
}

}  // namespace orvane::cli
