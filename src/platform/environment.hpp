// The side effects a command works with, in one record: the network, the
// browser, randomness, the time, the log, other programs and the terminal.
// The real record is made once per process by the composition root (src/app)
// and handed down the command tree to the flows; nothing below src/app makes
// a real side effect of its own. Tests fill the record with fakes or with
// clients of local servers (tests/support/test_environment.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/line_input.hpp"
#include "platform/logger.hpp"
#include "platform/program_runner.hpp"
#include "platform/random.hpp"
#include "platform/sleeper.hpp"

namespace orvane {

// Reads a secret from the person at the terminal after showing the prompt:
// nothing when there is no terminal to ask (see terminal::readSecret).
using SecretPrompt = std::function<Result<std::optional<std::string>>(std::string_view prompt)>;

struct Environment {
  // The HTTP client for every outgoing request. Asked for only when a request
  // is due, so that a command answered without the network never loads the
  // HTTP library.
  std::function<http::Client&()> httpClient;
  // Makes the clients with trust or transport of their own: the insecure
  // fetches the user asked for, the instance metadata client, the clients of
  // the port-forward tunnel. Those made with no logger of their own log on
  // `logger`. Making one loads nothing; the HTTP library comes with its first
  // request.
  http::ClientMaker makeHttpClient;
  // Opens URLs for the user to see.
  Browser* browser = nullptr;
  // Secure random bytes (state, nonces, PKCE verifiers, WebSocket masks).
  RandomSource* random = nullptr;
  // The wall clock.
  const Clock* clock = nullptr;
  // Waits between polls (the device-code login).
  const Sleeper* sleeper = nullptr;
  // Progress lines and non-fatal failures for the person running the command.
  Logger* logger = nullptr;
  // Other programs (the AWS credential_process).
  ProgramRunner* programs = nullptr;
  // The lines a login without a browser reads (the code the user types in).
  LineInput* lineInput = nullptr;
  // Secrets asked for at the terminal (the LDAP password).
  SecretPrompt readSecret;
  // Whether the session looks remote (see looksLikeRemoteSession): a login
  // that cannot open a browser then names the ways that work from afar.
  bool remoteSession = false;
};

}  // namespace orvane
