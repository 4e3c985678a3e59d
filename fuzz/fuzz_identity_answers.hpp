// libFuzzer target: the identity service's JSON answers, read by each flow the
// way it reads them: as a success (200) or a refusal (400, 401), with the
// status taken from the input's first byte. Nothing may crash or overflow.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "answer_client.hpp"
#include "identity/admin_sessions.hpp"
#include "identity/code_exchange.hpp"
#include "identity/json_answer.hpp"
#include "identity/rc_token.hpp"
#include "identity/token_exchange_flow.hpp"
#include "identity/token_revocation_flow.hpp"
#include "platform/clock.hpp"

namespace orvane::fuzz {

// Runs one input through the parser alone, then through seven calls that each read an answer from
// the same client, and so meet the same status and body. Their results are dropped because success
// and failure are both fine here; only a crash or a sanitizer report counts as a finding.
inline int fuzzIdentityAnswers(const std::uint8_t* data, std::size_t size) {
  const auto [status, body] = statusAndBody(data, size);
  (void)identity::json_answer::parse(body);

  AnswerClient client(status, "application/json", std::string(body));
  // Static, so the URL is parsed once per process and not once per input. The dereference relies
  // on the literal being a valid URL.
  static const url::URL loginURI = *url::parse("https://login.example/base");
  // A fixed time keeps a run repeatable: the same input takes the same path whenever it is
  // replayed.
  const FixedClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));

  (void)identity::exchangeAuthorizationCodeForToken(client, clock, "code", loginURI.toString(), "verifier");

  identity::TokenExchangeFlowParams exchange;
  exchange.SubjectToken = "subject";
  exchange.SubjectTokenType = std::string(identity::kTokenTypeJWT);
  (void)identity::tokenExchangeFlow(client, loginURI, exchange);

  identity::TokenRevocationParams revocation;
  revocation.Token = "token";
  (void)identity::tokenRevocationFlow(client, loginURI, revocation);

  identity::DeferRCTokenFlowParams defer;
  defer.RCToken = "rc";
  (void)identity::deferRCToken(client, loginURI, defer);
  identity::UndeferRCTokenFlowParams undefer;
  undefer.DeferredRCToken = "deferred";
  (void)identity::undeferRCToken(client, loginURI, undefer);

  identity::AdminInitiatedListSessionsParams list;
  list.AdminLoginToken = "admin";
  list.PageSize = 10;
  (void)identity::listUserSessions(client, loginURI, list);
  identity::AdminInitiatedSessionRevocationParams revoke;
  revoke.User = "user";
  revoke.AdminLoginToken = "admin";
  (void)identity::revokeUserSessions(client, loginURI, revoke);
  // libFuzzer may keep an input in its corpus when the target returns 0.
  return 0;
}

}  // namespace orvane::fuzz
