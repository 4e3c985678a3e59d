// libFuzzer target: the AWS shared credentials and config files, a profile's
// credential_process command line and the JSON that the process answers.
// Nothing may crash, and a failed credential answer never repeats the
// secrets it holds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "auth/aws/credential_document.hpp"
#include "auth/aws/credential_process.hpp"
#include "auth/aws/process_runner.hpp"
#include "auth/aws/shared_config.hpp"
#include "platform/clock.hpp"

namespace orvane::fuzz {

// Answers every program with the fuzzer's bytes on standard output.
class AnswerProcessRunner final : public aws::ProcessRunner {
 public:
  explicit AnswerProcessRunner(std::string output) : output_(std::move(output)) {}
  Result<aws::ProcessOutput> run(const std::vector<std::string>&) override {
    return aws::ProcessOutput{0, output_};
  }

 private:
  std::string output_;
};

// A failed reading of a credential answer never repeats the answer's secret:
// every string value of 8 characters or more under a key that names a secret
// or a session token must be absent from the message.
inline void checkNoSecretShown(const Result<aws::Credentials>& result, const std::string& text) {
  if (result) return;
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return;
  const std::function<void(const nlohmann::json&)> check = [&](const nlohmann::json& object) {
    for (const auto& [key, value] : object.items()) {
      if (value.is_object()) check(value);
      if (!value.is_string() || value.get<std::string>().size() < 8) continue;
      if (key != "SecretAccessKey" && key != "secretAccessKey" && key != "SessionToken" &&
          key != "sessionToken" && key != "Token") {
        continue;
      }
      if (result.error().message().find(value.get<std::string>()) != std::string::npos) __builtin_trap();
    }
  };
  check(document);
}

inline int fuzzAwsFiles(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (auto ini = aws::parseIni(text, "fuzz")) {
    const aws::SharedConfig shared(*ini, *ini);
    for (const auto& [section, settings] : *ini) {
      (void)shared.profile(section);
      (void)shared.ssoSession(section);
      (void)settings;
    }
    (void)shared.profile("default");
  }

  (void)aws::splitCommandLine(text);

  const FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
  AnswerProcessRunner runner(text);
  aws::ProviderContext context;
  context.env = aws::mapEnvironment({});
  context.clock = &clock;
  context.processes = &runner;
  checkNoSecretShown(aws::processCredentials(context, "credential-helper --profile fuzz", "fuzz"), text);

  for (const auto* keys : {&aws::kProcessKeys, &aws::kMetadataKeys, &aws::kSsoKeys}) {
    checkNoSecretShown(aws::credentialsFromJson(text, *keys, "fuzz"), text);
  }
  checkNoSecretShown(aws::credentialsFromJson(text, aws::kSsoKeys, "fuzz", "roleCredentials"), text);
  return 0;
}

}  // namespace orvane::fuzz
