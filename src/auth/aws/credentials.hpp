// The AWS credentials record and the environment lookup the providers read.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::aws {

// A set of AWS credentials as one provider of the chain hands it out.
struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  // Present for temporary credentials; signed requests then carry it.
  std::string sessionToken;
  // When temporary credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiration;
  // Which provider gave them ("environment", "shared credentials file", ...),
  // for messages and tests; never a secret.
  std::string source;
};

// Reads one environment variable: its value, or nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The environment of this process.
Environment processEnvironment();

// An environment made of the given variables only; for tests and embedding.
Environment mapEnvironment(std::map<std::string, std::string> variables);

// The value of `name`, or nothing when it is unset or empty (the AWS tools
// treat an empty variable as unset).
std::optional<std::string> nonEmpty(const Environment& env, const std::string& name);

// Parses an RFC 3339 / ISO 8601 time as AWS services write it
// ("2024-01-02T03:04:05Z", with optional fraction and "+hh:mm" offset).
// Fails with "invalid timestamp %q".
Result<std::chrono::system_clock::time_point> parseTimestamp(std::string_view text);

// The time `since` after the Unix epoch (before it when negative), held at
// the clock's limits when it lies beyond what the clock holds (a credential
// said to expire in the year 5000 is one that does not expire here).
std::chrono::system_clock::time_point timeSinceEpoch(std::chrono::milliseconds since);

// The time as RFC 3339 text in UTC with whole seconds ("2024-01-02T03:04:05Z").
std::string formatTimestamp(std::chrono::system_clock::time_point at);

}  // namespace orvane::aws
