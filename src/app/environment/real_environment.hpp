// The real side effects of this process, made in one place. Every command of
// the program, and the identity client library for the programs that link it,
// takes its environment from here; below src/app nothing makes its own.
#pragma once

#include "platform/environment.hpp"

namespace orvane::app {

// The process's environment, made on the first call and the same afterwards:
//   httpClient  one client of makeHttpClient, made on first use: the shared
//               trust pool and the environment's proxies
//   makeHttpClient  http::makeClient (platform/http_client) with `logger`
//               where the options name none: libcurl, loaded on the first
//               request (platform/curl_library)
//   browser     desktopBrowser() (platform/browser): xdg-open
//   random      secureRandom() (platform/random): OpenSSL's RAND_bytes
//   clock       systemClock() (platform/logger): the system wall clock
//   sleeper     realSleeper() (platform/sleeper): the calling thread sleeps
//   logger      processLogger() (platform/logger): standard error
//   programs    aws::systemProcessRunner() (auth/aws/process_runner)
//   lineInput   standardLineInput() (platform/line_input): standard input
//   readSecret  terminal::readSecret (platform/terminal): the terminal, echo off
//   remoteSession  looksLikeRemoteSession (platform/remote_session) on the
//               process's environment variables
const Environment& realEnvironment();

}  // namespace orvane::app
