// Opening a URL in the user's web browser.
#pragma once

#include <string>

#include "platform/error.hpp"

namespace orvane {

class Browser {
 public:
  virtual ~Browser() = default;
  // Asks the desktop to show `url`; returns once the opener has finished.
  virtual Result<void> open(const std::string& url) = 0;
};

// Runs `program` (looked up on PATH) with `url` as its one argument, directly
// and never through a shell; the program's standard output goes to standard
// error so that it cannot mix with a command's output, and its standard input
// is /dev/null. Fails when the program cannot be started or does not exit 0.
Result<void> runOpener(const std::string& program, const std::string& url);

// The desktop's opener: "xdg-open" with the URL.
Browser& desktopBrowser();

}  // namespace orvane
