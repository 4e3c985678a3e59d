#include "app/app.hpp"

#include "assets/release_assets.hpp"
#include "cli/root.hpp"

namespace orvane::app {

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& diagnostics) {
  const auto root = cli::NewRoot(out, assets::releaseFS(), diagnostics);
  const int status = root->execute(args);
  out.flush();
  return status;
}

}  // namespace orvane::app
