// The "whoami" command: what the user entry of a kubeconfig context holds,
// read locally (no request goes out) and never showing a token.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "credentials/oidc_token.hpp"
#include "kubeconfig/config.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// The "whoami" command with its `context`, `kubeconfig` and `output` (-o)
// flags; prints on `writer` and reads the clock of `environment`, both of
// which must outlive the command.
std::unique_ptr<Command> NewWhoAmICommand(std::ostream& writer, const Environment& environment);

// What the user entry of one context says about the login that wrote it.
struct Identity {
  std::string context;
  std::string cluster;
  std::string user;
  // "oidc", "azure-ad-or-combo" (the exec form that carries an access token
  // too), "aws", "bearer-token" (LDAP or centralized login), "centralized-exec".
  std::string method;
  // From the ID token's claims, or the entry, when there is one.
  std::string issuer;
  std::string subject;
  std::string email;
  std::vector<std::string> groups;
  // When the credential kept in the entry stops being accepted; nothing when
  // the entry keeps none or it does not say.
  std::optional<std::chrono::sys_seconds> expiry;
  std::optional<bool> refreshTokenKept;
  // The AWS entry's cluster name and STS region.
  std::string awsCluster;
  std::string region;
};

// Reads the user entry of `context` (the current context when empty) of
// `config`. Fails with a message naming the context when it is missing, has
// no user entry, or its user entry is not one this program writes.
Result<Identity> describeContext(const kubeconfig::Config& config, const std::string& context);

// The identity as lines of "Name: value", the expiry in local time with how
// far it lies from `now` ("in 42 min(s)", "expired 5 min(s) ago").
std::string identityText(const Identity& identity, std::chrono::system_clock::time_point now);

// The identity as a JSON object; the expiry as RFC 3339 UTC text with
// "expired" and "expiresInSeconds" beside it.
nlohmann::json identityJSON(const Identity& identity, std::chrono::system_clock::time_point now);

}  // namespace orvane::cli
