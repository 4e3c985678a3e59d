// What the tests of the sessions and the flows without a browser share: a
// terminal fed by the test, a browser that follows the login page's redirect
// to the callback, and a client of the stand-in identity service with its
// credential store in a home directory of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "identity/no_browser_flow.hpp"
#include "identity/qen_client.hpp"
#include "identity/qen_service.hpp"
#include "platform/browser.hpp"
#include "platform/http_client.hpp"
#include "platform/line_input.hpp"
#include "support/test_environment.hpp"

namespace orvane::identity::test_support {

// Answers each read with the next entry: a line, nothing (end of input), or
// whatever a function computes at that moment. Past the last entry the input
// has ended.
class ScriptedInput final : public LineInput {
 public:
  using Entry = std::function<std::optional<std::string>()>;
  ScriptedInput() = default;
  ScriptedInput(std::initializer_list<std::optional<std::string>> lines) {
    for (const auto& line : lines) add(line);
  }
  void add(std::optional<std::string> line) {
    entries_.push_back([line] { return line; });
  }
  void add(Entry entry) { entries_.push_back(std::move(entry)); }

  std::optional<std::string> readLine() override {
    ++reads;
    if (entries_.empty()) return std::nullopt;
    Entry next = std::move(entries_.front());
    entries_.pop_front();
    return next();
  }

  int reads = 0;

 private:
  std::deque<Entry> entries_;
};

// Visits the login page with an HTTP client, following the service's
// redirect to the callback as a browser does.
class FollowingBrowser final : public Browser {
 public:
  explicit FollowingBrowser(http::Client& client) : client_(client) {}

  Result<void> open(const std::string& url) override {
    opened.push_back(url);
    auto answer = client_.send(http::Request{"GET", url, {}, ""});
    EXPECT_TRUE(answer) << answer.error().message();
    if (answer) {
      EXPECT_EQ(answer->statusCode, 200) << answer->body;
    }
    return ok();
  }

  std::vector<std::string> opened;

 private:
  http::Client& client_;
};

// One machine: its terminal, browser, output and home directory.
struct Machine {
  Machine(http::Client& httpClient, const std::filesystem::path& homeDirectory)
      : home(homeDirectory), browser(httpClient) {}

  std::filesystem::path home;
  ScriptedInput input;
  FollowingBrowser browser;
  std::ostringstream out;
};

// The service environment of `machine`: the stand-in's client, the machine's
// browser, output and terminal, `clock`.
inline AuthorizationCodeFlowEnvironment machineEnvironment(Machine& machine, http::Client& httpClient,
                                                           const Clock& clock) {
  AuthorizationCodeFlowEnvironment env =
      authorizationCodeFlowEnvironment(orvane::testing::testEnvironment(), std::cout);
  env.client = &httpClient;
  env.browser = &machine.browser;
  env.clock = &clock;
  env.out = &machine.out;
  env.onServeError = [](const Error& error) { ADD_FAILURE() << error.message(); };
  return withNoBrowserFlows(std::move(env), machine.input);
}

// A client of the service at `loginURI` on `machine`, its store under the
// machine's home directory; the service's times come from `serviceClock`,
// the client's from `clientClock`.
inline QenClient machineClient(Machine& machine, http::Client& httpClient, const std::string& loginURI,
                               const Clock& serviceClock, const Clock& clientClock) {
  const url::URL uri = *url::parseRequestURI(loginURI);
  auto service = std::make_shared<QenService>(uri, machineEnvironment(machine, httpClient, serviceClock));
  credstore::StoreEnvironment store;
  store.homeDirectory = [home = machine.home.string()]() -> Result<std::string> { return home; };
  store.clock = &clientClock;
  store.logger = &processLogger();
  QenClient client = newQenClientWithService(CentralizedLoginConfig{}, std::move(service), uri, store);
  client.setOutput(machine.out);
  return client;
}

// The remote-bootstrap URL in what machine A printed, or "".
inline std::string printedRemoteBootstrapURL(const std::string& out) {
  const std::string marker = "--remote-bootstrap=\"";
  const auto begin = out.find(marker);
  if (begin == std::string::npos) return "";
  const auto end = out.find('"', begin + marker.size());
  return end == std::string::npos ? "" : out.substr(begin + marker.size(), end - begin - marker.size());
}

// The last line of `out` (without its line break).
inline std::string lastLine(const std::string& out) {
  std::string text = out;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  const auto start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

}  // namespace orvane::identity::test_support
