// Build-time tool: writes the manual pages of kubectl-orvane, one per command
// that help lists, generated from the program's own command tree.
//
// usage: gen_man OUTPUT_DIRECTORY
// The directory ends up holding exactly the current "*.1" pages. No command runs.
#include <iostream>
#include <sstream>

#include "assets/release_assets.hpp"
#include "cli/man_pages.hpp"
#include "cli/root.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: gen_man OUTPUT_DIRECTORY\n";
    return 2;
  }
  // The tree is only read: nothing is ever written to its streams, and no
  // command runs, so it needs no side effects.
  std::ostringstream unused;
  const orvane::Environment none;
  const auto root = orvane::cli::NewRoot(unused, orvane::assets::releaseFS(), unused, none);
  const auto pages = orvane::cli::manPages(*root, orvane::cli::programManHeader());
  if (auto written = orvane::cli::writeManPages(pages, argv[1]); !written) {
    std::cerr << "gen_man: " << written.error().message() << "\n";
    return 1;
  }
  return 0;
}
