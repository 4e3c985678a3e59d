/*
 * Hands a URL to an external opener program and turns the way that program ended into a Result.
 */
#include "platform/browser.hpp"

#include "platform/format.hpp"
#include "platform/process.hpp"

namespace orvane {

namespace {

class DesktopBrowser final : public Browser {
 public:
  Result<void> open(const std::string& url) override { return runOpener("xdg-open", url); }
};

}  // namespace

Result<void> runOpener(const std::string& program, const std::string& url) {
  const auto finished = process::run({.argv = {program, url},
                                      .standardOutput = process::Stream::toStderr,
                                      .standardError = process::Stream::inherit});
  if (!finished) return fail(errorf("unable to start %s: %v", program, finished.error()));
  if (finished->success()) return ok();
  // Signal 0 means the program exited by itself, so its status is worth reporting; otherwise a
  // signal ended it.
  if (finished->signal == 0) return fail(format("%s exited with status %d", program, finished->exitCode));
  return fail(format("%s ended abnormally", program));
}

Browser& desktopBrowser() {
  // Built on the first call and shared by later ones; callers get a reference and must not delete
  // it.
  static DesktopBrowser browser;
  return browser;
}

}  // namespace orvane
