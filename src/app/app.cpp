#include "app/app.hpp"

#include <new>

#include "app/environment/real_environment.hpp"
#include "assets/release_assets.hpp"
#include "cli/root.hpp"
#include "platform/interrupt_cleanup.hpp"

namespace orvane::app {

int runGuarded(const std::function<int()>& command, std::ostream& out) {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    // Every reader bounds what it reads; this is the last line, so that no
    // input ends the process without a word.
    out << "Error: out of memory\n";
    out.flush();
    return 1;
  }
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& diagnostics) {
  interrupt_cleanup::install();
  return runGuarded(
      [&] {
        const auto root = cli::NewRoot(out, assets::releaseFS(), diagnostics, realEnvironment());
        const int status = root->execute(args);
        out.flush();
        return status;
      },
      out);
}

}  // namespace orvane::app
