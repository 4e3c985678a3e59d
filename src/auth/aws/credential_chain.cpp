/*
 * Finds AWS credentials in two steps: makeSession settles the region, the profile and the shared
 * files, and resolveCredentials then asks the providers in a fixed order. A provider answers in
 * one of three ways: credentials end the search, nothing passes it on, and an error stops it,
 * except at the instance metadata service, which comes last. ProfileResolver handles the shared
 * files and may call itself when one profile takes its credentials from another.
 */
#include "auth/aws/credential_chain.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "auth/aws/container_provider.hpp"
#include "auth/aws/credential_process.hpp"
#include "auth/aws/endpoints.hpp"
#include "auth/aws/environment_provider.hpp"
#include "auth/aws/imds_provider.hpp"
#include "auth/aws/sso_provider.hpp"
#include "auth/aws/sts_client.hpp"
#include "platform/files.hpp"
#include "platform/format.hpp"

namespace orvane::aws {

namespace {

// A missing key and an empty value look the same to callers, so an empty setting counts as not
// set.
std::string setting(const IniSection& section, const char* key) {
  const auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

// Built from the clock in whole seconds, for example "kubectl-orvane-1700000000".
std::string defaultSessionName(const ProviderContext& context) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(context.clock->now().time_since_epoch()).count();
  return format("kubectl-orvane-%d", seconds);
}

Result<Credentials> webIdentity(const ProviderContext& context, const std::string& roleArn,
                                const std::string& tokenFile, std::string sessionName) {
  auto token = files::readRegularFile(expandHome(context.env, tokenFile), files::kMaxTokenFileBytes);
  if (!token) return fail(format("unable to read the web identity token: %v", token.error()));
  while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  AssumeRoleParams params;
  params.roleArn = roleArn;
  params.roleSessionName = sessionName.empty() ? defaultSessionName(context) : std::move(sessionName);
  return assumeRoleWithWebIdentity(context, params, *token);
}

// Both variables are needed. Neither, or a role alone, gives nothing and the chain goes on; a
// token file without a role is an error and stops it.
ProviderResult environmentWebIdentity(const ProviderContext& context) {
  const auto tokenFile = nonEmpty(context.env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  const auto roleArn = nonEmpty(context.env, "AWS_ROLE_ARN");
  if (!tokenFile && !roleArn) return std::nullopt;
  if (!roleArn) return fail("AWS_WEB_IDENTITY_TOKEN_FILE is set in the environment but AWS_ROLE_ARN is not");
  // A role without a token file is how other tools are configured; not ours to use.
  if (!tokenFile) return std::nullopt;
  return webIdentity(context, *roleArn, *tokenFile,
                     nonEmpty(context.env, "AWS_ROLE_SESSION_NAME").value_or(""));
}

// Keeps a reference to the session, which must outlive it. `visiting_` holds the profiles now
// being resolved, outermost first.
class ProfileResolver {
 public:
  explicit ProfileResolver(const AwsSession& session) : session_(session) {}

  // The credentials of profile `name`; nothing when it has no credential settings.
  ProviderResult resolve(const std::string& name) {
    // With a naming b as its source and b naming a, resolve("a") leads to resolve("b") and then to
    // resolve("a") again, which finds "a" in the list and fails instead of recursing without end.
    if (std::find(visiting_.begin(), visiting_.end(), name) != visiting_.end()) {
      return fail(format("the source_profile settings of profile %q form a loop", name));
    }
    const auto profile = session_.config.profile(name);
    if (!profile) return std::nullopt;
    visiting_.push_back(name);
    // The result is kept in a variable so that the name is popped on failure as well as on
    // success.
    auto result = resolveProfile(name, *profile);
    visiting_.pop_back();
    return result;
  }

 private:
  const ProviderContext& context() const { return session_.context; }

  static ProviderResult staticKeys(const std::string& name, const IniSection& profile) {
    const std::string accessKeyId = setting(profile, "aws_access_key_id");
    const std::string secretAccessKey = setting(profile, "aws_secret_access_key");
    if (accessKeyId.empty() && secretAccessKey.empty()) return std::nullopt;
    // Half a key pair is reported, not skipped, so the search does not quietly move on to other
    // credentials.
    if (accessKeyId.empty() || secretAccessKey.empty()) {
      return fail(format("profile %q has only one of aws_access_key_id and aws_secret_access_key", name));
    }
    Credentials credentials{accessKeyId, secretAccessKey, setting(profile, "aws_session_token"), std::nullopt,
                            "shared files"};
    return credentials;
  }

  ProviderResult resolveProfile(const std::string& name, const IniSection& profile) {
    // A role comes before the profile's own keys, so a profile with both uses the role. Without
    // one, the order is static keys, SSO, then credential_process.
    if (const std::string roleArn = setting(profile, "role_arn"); !roleArn.empty()) {
      return assumedRole(name, profile, roleArn);
    }
    TRY_ASSIGN(auto keys, staticKeys(name, profile));
    if (keys) return keys;
    if (hasSsoSettings(profile)) return ssoCredentials(context(), session_.config, profile, name);
    if (const std::string command = setting(profile, "credential_process"); !command.empty()) {
      return processCredentials(context(), command, name);
    }
    return std::nullopt;
  }

  ProviderResult assumedRole(const std::string& name, const IniSection& profile, const std::string& roleArn) {
    const std::string sourceProfile = setting(profile, "source_profile");
    const std::string credentialSource = setting(profile, "credential_source");
    const std::string tokenFile = setting(profile, "web_identity_token_file");
    if (!sourceProfile.empty() && !credentialSource.empty()) {
      return fail(format("profile %q has both source_profile and credential_source", name));
    }
    if (sourceProfile.empty() && credentialSource.empty()) {
      // The token file stands in for source credentials, so this path returns before the MFA check
      // below.
      if (!tokenFile.empty())
        return webIdentity(context(), roleArn, tokenFile, setting(profile, "role_session_name"));
      return fail(format(
          "profile %q has role_arn but no source_profile, credential_source or web_identity_token_file",
          name));
    }
    if (!setting(profile, "mfa_serial").empty()) {
      return fail(
          format("profile %q needs an MFA code (mfa_serial), which this program cannot ask for", name));
    }
    std::optional<Credentials> source;
    if (!sourceProfile.empty()) {
      // Reads the keys directly, because resolve() would find this name in `visiting_` and report
      // a loop.
      if (sourceProfile == name) {
        // A profile may name itself to use its own keys for the role.
        TRY_ASSIGN(source, staticKeys(name, profile));
      } else if (!session_.config.profile(sourceProfile)) {
        // resolve() gives nothing both for a missing profile and for one without credentials;
        // checking here lets the two have different messages.
        return fail(format("the source_profile %q of profile %q does not exist", sourceProfile, name));
      } else {
        TRY_ASSIGN(source, resolve(sourceProfile));
      }
      if (!source)
        return fail(format("the source_profile %q of profile %q has no credentials", sourceProfile, name));
    } else {
      TRY_ASSIGN(source, credentialSourceCredentials(name, credentialSource));
    }
    AssumeRoleParams params;
    params.roleArn = roleArn;
    params.roleSessionName = setting(profile, "role_session_name");
    if (params.roleSessionName.empty()) params.roleSessionName = defaultSessionName(context());
    params.externalId = setting(profile, "external_id");
    if (const std::string duration = setting(profile, "duration_seconds"); !duration.empty()) {
      long long seconds = 0;
      const auto [ptr, ec] = std::from_chars(duration.data(), duration.data() + duration.size(), seconds);
      // The whole value must be a number: "3600" passes, while "3600s" stops at the "s", "0" is
      // not positive and a value too large for the type sets `ec`.
      if (ec != std::errc() || ptr != duration.data() + duration.size() || seconds <= 0) {
        return fail(format("profile %q: duration_seconds %q is not a positive number", name, duration));
      }
      params.durationSeconds = seconds;
    }
    // `source` holds a value here, since each branch above returns an error when it finds no
    // credentials.
    return assumeRole(context(), *source, params);
  }

  ProviderResult credentialSourceCredentials(const std::string& name, const std::string& credentialSource) {
    ProviderResult source = std::nullopt;
    if (credentialSource == "Environment") {
      source = environmentCredentials(context().env);
    } else if (credentialSource == "Ec2InstanceMetadata") {
      source = instanceMetadataCredentials(context());
    } else if (credentialSource == "EcsContainer") {
      source = containerCredentials(context());
    } else {
      return fail(format("profile %q: unknown credential_source %q", name, credentialSource));
    }
    if (!source) return source;
    // The test above passes on a provider's error; this one catches a provider that found nothing.
    // The profile asked for this source by name, so that is an error too.
    if (!*source)
      return fail(format("profile %q: credential_source %s has no credentials", name, credentialSource));
    return source;
  }

  const AwsSession& session_;
  std::vector<std::string> visiting_;
};

}  // namespace

Result<AwsSession> makeSession(ProviderContext context) {
  TRY(validateRegion(context.region));
  AwsSession session{std::move(context), {}, {}};
  session.profile = selectProfile(session.context.env);
  // Keys in the environment come first in the chain: then the files are
  // never needed, and the token path reads none.
  if (auto fromEnvironment = environmentCredentials(session.context.env);
      fromEnvironment && *fromEnvironment) {
    // `config` stays empty here. That is enough because resolveCredentials asks the environment
    // first and stops there.
    return session;
  }
  TRY_ASSIGN(session.config, loadSharedConfig(session.context.env));
  // Only a profile that was chosen explicitly has to exist; a missing default one just gives no
  // credentials later.
  if (session.profile.explicitlySet && !session.config.profile(session.profile.name)) {
    return fail(format("the AWS profile %q does not exist in %s or %s", session.profile.name,
                       credentialsFilePath(session.context.env), configFilePath(session.context.env)));
  }
  return session;
}

Result<Credentials> resolveCredentials(const AwsSession& session) {
  const ProviderContext& context = session.context;
  // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
  // and the braced list needs a single one.
  for (auto provider : {+[](const AwsSession& s) { return environmentCredentials(s.context.env); },
                        +[](const AwsSession& s) { return environmentWebIdentity(s.context); },
                        +[](const AwsSession& s) { return ProfileResolver(s).resolve(s.profile.name); },
                        +[](const AwsSession& s) { return containerCredentials(s.context); }}) {
    ProviderResult found = provider(session);
    // An error ends the search even if a later provider could succeed, so a broken setting is not
    // hidden by other credentials.
    if (!found) return fail(found.error());
    if (found->has_value()) return std::move(**found);
  }
  // The metadata service is the fallback of every machine, on EC2 or not:
  // when it answers wrongly, say so beside "nothing found".
  ProviderResult fromInstance = instanceMetadataCredentials(context);
  if (fromInstance && fromInstance->has_value()) return std::move(**fromInstance);
  const std::string notFound = format(
      "no AWS credentials found: none in the environment, in profile %q of %s or %s, "
      "at a container credentials endpoint or from the instance metadata service",
      session.profile.name, credentialsFilePath(context.env), configFilePath(context.env));
  // The metadata service's error is added in brackets after the list of places searched, so the
  // general message still comes first.
  if (!fromInstance) return fail(format("%s (%v)", notFound, fromInstance.error()));
  return fail(notFound);
}

}  // namespace orvane::aws
