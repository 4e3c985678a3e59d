#include "support/test_environment.hpp"

#include <sstream>
#include <utility>

namespace orvane::testing {
namespace {

class NoBrowser final : public Browser {
 public:
  Result<void> open(const std::string&) override { return fail("no browser in this test"); }
};

class NoPrograms final : public ProgramRunner {
 public:
  Result<ProgramOutput> run(const std::vector<std::string>& argv) override {
    // Names the program that was asked for, so a failing test shows which call was not replaced;
    // an empty argv is handled because front() needs an element.
    return fail("no programs in this test: " + (argv.empty() ? std::string() : argv.front()));
  }
};

}  // namespace

const Environment& testEnvironment() {
  // The record stores plain pointers to these objects, so they are static to outlive it and each
  // copy of it.
  static NoBrowser browser;
  static NoPrograms programs;
  static std::istringstream ended;
  // An empty string stream is at its end from the first read.
  static StreamLineInput input(ended);
  static const Environment environment = [] {
    Environment made;
    made.httpClient = []() -> http::Client& { return http::defaultHttpClient(); };
    made.makeHttpClient = [](http::ClientOptions options) { return http::makeClient(std::move(options)); };
    made.browser = &browser;
    made.random = &secureRandom();
    made.clock = &systemClock();
    made.sleeper = &realSleeper();
    made.logger = &processLogger();
    made.programs = &programs;
    made.lineInput = &input;
    // Succeeds with no value, which is distinct from an error.
    made.readSecret = [](std::string_view) -> Result<std::optional<std::string>> { return std::nullopt; };
    return made;
  }();
  return environment;
}

}  // namespace orvane::testing
