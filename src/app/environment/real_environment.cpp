/*
 * Builds the process's one set of side effects on the first call and hands out the same object by
 * const reference afterwards. The HTTP entries are callables that make clients on demand, while
 * the remote-session check runs while the set is built.
 */
#include "app/environment/real_environment.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include "auth/aws/process_runner.hpp"
#include "platform/remote_session.hpp"
#include "platform/terminal.hpp"

namespace orvane::app {

const Environment& realEnvironment() {
  static const Environment environment = [] {
    Environment made;
    made.logger = &processLogger();
    // Only makers: a client comes to life when a flow asks for it, and
    // libcurl with its first request.
    made.makeHttpClient = [logger = made.logger](http::ClientOptions options) {
      if (options.logger == nullptr) options.logger = logger;
      return http::makeClient(std::move(options));
    };
    // Captures a copy of the maker, not a reference to the local `made`, which is gone once the
    // set is built. The static inside gives every caller the same client.
    made.httpClient = [maker = made.makeHttpClient]() -> http::Client& {
      static const std::unique_ptr<http::Client> client = maker({});
      return *client;
    };
    made.browser = &desktopBrowser();
    made.random = &secureRandom();
    made.clock = &systemClock();
    made.sleeper = &realSleeper();
    made.programs = &aws::systemProcessRunner();
    made.lineInput = &standardLineInput();
    made.readSecret = [](std::string_view prompt) { return terminal::readSecret(prompt); };
    made.remoteSession = looksLikeRemoteSession([](std::string_view name) -> std::optional<std::string> {
      const char* value = std::getenv(std::string(name).c_str());
      // An unset variable gives nothing, while one set to "" gives an empty string.
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    });
    return made;
  }();
  return environment;
}

}  // namespace orvane::app
