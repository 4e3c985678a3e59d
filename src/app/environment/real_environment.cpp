#include "app/environment/real_environment.hpp"

#include "auth/aws/process_runner.hpp"
#include "platform/terminal.hpp"

namespace orvane::app {

const Environment& realEnvironment() {
  static const Environment environment = [] {
    Environment made;
    // Only a reference to the client's maker: the client and libcurl come to
    // life with the first request.
    made.httpClient = []() -> http::Client& { return http::defaultHttpClient(); };
    made.browser = &desktopBrowser();
    made.random = &secureRandom();
    made.clock = &systemClock();
    made.logger = &processLogger();
    made.programs = &aws::systemProcessRunner();
    made.lineInput = &standardLineInput();
    made.readSecret = [](std::string_view prompt) { return terminal::readSecret(prompt); };
    return made;
  }();
  return environment;
}

}  // namespace orvane::app
