// The AWS credentials record and the environment lookup the providers read.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/time_text.hpp"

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

// AWS services and tools write times as web services do: RFC 3339 with
// leeway ("2024-01-02T03:04:05Z", a fraction, an offset, "UTC").
using time_text::parseTimestamp;

}  // namespace orvane::aws
