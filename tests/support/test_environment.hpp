// The environment record for tests: the pieces a test does not replace are
// either the platform's own (HTTP client, random source, clock, logger: the
// clients reach only the local servers a test starts) or stand-ins that keep
// a test from reaching outside (no browser, no programs, no terminal).
#pragma once

#include "platform/environment.hpp"

namespace orvane::testing {

// httpClient: the shared-trust client (http::defaultHttpClient), so that
// certificates a test adds to the trust pool apply; makeHttpClient:
// http::makeClient, whose clients log on the process logger like `logger`;
// random: secureRandom();
// clock: systemClock(); sleeper: realSleeper(); logger: processLogger(); browser: one that fails
// every open; programs: one that starts nothing; lineInput: an input that
// has ended; readSecret: no terminal. Copy it and replace what a test needs.
const Environment& testEnvironment();

}  // namespace orvane::testing
