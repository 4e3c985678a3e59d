// libFuzzer target: the callback server's request handling (outside input: any
// request a browser or another local program sends). The input is split at
// the first newline into a request path and a raw query; the router and the
// OIDC login's handlers answer it. The provider the handlers were built for
// is a small local issuer whose token endpoint refuses every code.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "auth/oidc/oidc_handlers.hpp"

namespace orvane::fuzz {

namespace {

struct CallbackTarget {
  httplib::Server issuer;
  std::thread serving;
  std::shared_ptr<auth::oidc::LoginResult> result = std::make_shared<auth::oidc::LoginResult>();
  loopback::Router router;
  std::string state = "c3RhdGUtc3RhdGUtc3RhdGU=";

  CallbackTarget() {
    const int port = issuer.bind_to_any_port("127.0.0.1");
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    issuer.Get("/.well-known/openid-configuration", [base](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                          R"(/auth","token_endpoint":")" + base + R"(/token","jwks_uri":")" + base +
                          R"(/keys"})",
                      "application/json");
    });
    issuer.Post("/token", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
    });
    serving = std::thread([this] { issuer.listen_after_bind(); });
    // stop() is only effective once the loop runs.
    while (!issuer.is_running()) std::this_thread::yield();

    auth::oidc::OIDCConfig config;
    config.ClientID = "kubectl";
    config.IssuerURL = base;
    config.KubectlRedirectURI = "http://127.0.0.1:8000/callback";
    config.DryRun = true;
    // A program of its own, so the platform's real side effects; no browser
    // is ever opened here.
    const auth::oidc::OIDCLoginEnvironment environment{
        &http::defaultHttpClient(), nullptr, &secureRandom(), &processLogger(), &systemClock(), nullptr};
    auto handlers =
        auth::oidc::setUpOIDCClient(config, state, "bm9uY2Utbm9uY2Utbm9uY2U=", result, environment);
    if (!handlers) __builtin_trap();
    (void)router.handle("/login", handlers->login);
    (void)router.handle("/callback", handlers->callback);
  }
  CallbackTarget(const CallbackTarget&) = delete;
  CallbackTarget& operator=(const CallbackTarget&) = delete;
  // The issuer's listener and its worker threads end before the program
  // does: threads still running at exit race LeakSanitizer's exit check,
  // which stops and scans every thread.
  ~CallbackTarget() {
    issuer.stop();
    serving.join();
  }
};

}  // namespace

// Answers one request built from `data`; every answer must carry a status the
// server can send, and failures must only ever show the generic texts.
inline int fuzzCallback(const std::uint8_t* data, std::size_t size) {
  // Destroyed at exit, before the leak check that runs then.
  static CallbackTarget target;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  loopback::ServerRequest request;
  request.method = "GET";
  request.path = newline == std::string::npos ? input : input.substr(0, newline);
  request.rawQuery = newline == std::string::npos ? "" : input.substr(newline + 1);
  loopback::ServerResponse response;
  target.router.serve(request, response);
  if (response.status < 200 || response.status > 599) __builtin_trap();
  if (response.status >= 400 && response.status != 404 && response.body != auth::oidc::kAuthUnsuccessful) {
    __builtin_trap();
  }
  return 0;
}

}  // namespace orvane::fuzz
