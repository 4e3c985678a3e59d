/*
 * Runs the configured command and accepts its output only after a chain of checks: the words
 * split, the program ran, the exit status is zero, the version matches and the expiry lies ahead.
 * The first failure returns under a shared prefix that names the profile.
 */
#include "auth/aws/credential_process.hpp"

#include <nlohmann/json.hpp>

#include "auth/aws/credential_document.hpp"
#include "platform/format.hpp"
#include "platform/time_text.hpp"

namespace orvane::aws {

Result<Credentials> processCredentials(const ProviderContext& context, const std::string& commandLine,
                                       std::string_view profile) {
  const std::string what = format("credential_process of profile %q", profile);
  auto argv = splitCommandLine(commandLine);
  if (!argv) return fail(format("%s: %v", what, argv.error()));
  auto output = context.processes->run(*argv);
  if (!output) return fail(format("%s: %v", what, output.error()));
  if (output->exitStatus != 0) {
    return fail(format("%s: %s exited with status %d", what, (*argv)[0], output->exitStatus));
  }
  // This parse serves the version check alone; credentialsFromJson parses the same text again.
  const nlohmann::json answer = nlohmann::json::parse(output->standardOutput, nullptr, false);
  if (!answer.is_object()) return fail(format("%s: the answer is not a JSON object", what));
  const auto version = answer.find("Version");
  // The type test must come before get, which throws on a string. Both "1" and 1.0 are refused.
  if (version == answer.end() || !version->is_number_integer() || version->get<long long>() != 1) {
    return fail(format("%s: the answer's Version is not 1", what));
  }
  TRY_ASSIGN(Credentials credentials, credentialsFromJson(output->standardOutput, kProcessKeys, what));
  // Credentials that expire at this very moment count as expired; those without an expiry pass.
  if (credentials.expiration && *credentials.expiration <= context.clock->now()) {
    return fail(
        format("%s: the credentials it gave expired at %s", what,
               time_text::formatRFC3339(std::chrono::floor<std::chrono::seconds>(*credentials.expiration))));
  }
  credentials.source = "credential_process";
  return credentials;
}

}  // namespace orvane::aws
