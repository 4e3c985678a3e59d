// Manual pages in roff (man(7)) generated from the command tree: one page per
// command a user can see, with its synopsis, description, options, examples and
// the related pages. The pages hold no date, so the same tree always gives the
// same bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "platform/error.hpp"

namespace orvane::cli {

// A section that every page carries after its options, such as EXIT STATUS,
// ENVIRONMENT or FILES: an introduction (paragraphs as in a description) and
// a list of terms, each shown in bold above its explanation.
struct ManSection {
  std::string title;
  std::string introduction;
  struct Entry {
    std::string term;
    std::string explanation;
  };
  std::vector<Entry> entries;
};

// What every page's header and synopsis say about the program, and the
// sections every page shares.
struct ManHeader {
  // The manual section, "1" for user commands.
  std::string section = "1";
  // The program and its version, shown in the page footer ("kubectl-orvane v1.5.0").
  std::string source;
  // The manual's title, shown in the page header.
  std::string manual = "User Commands";
  // How a user types the root in a synopsis ("kubectl orvane"); empty: the
  // root's display name.
  std::string invocation;
  // Shared sections, in this order after the options and before the examples.
  std::vector<ManSection> sections;
};

// The header of this program's pages: "kubectl-orvane v1.5.0", reached as
// "kubectl orvane" through kubectl's plugin mechanism, with the sections on
// the program's exit status, the environment variables it reads and the files
// it reads and writes.
ManHeader programManHeader();

struct ManPage {
  std::string fileName;  // "kubectl-orvane-login.1"
  std::string text;      // the roff source
};

// The pages of `root` and every command beneath it that help lists (hidden
// commands, the help command and everything under a hidden command are left
// out), root first, then depth first in name order. Hidden flags are left out.
// The parser's own commands and help flags are added to the tree first, as a
// run of the program would, so the pages show what the program offers. No
// command is run.
std::vector<ManPage> manPages(Command& root, const ManHeader& header);

// The page of one command of a tree that is complete (see manPages).
ManPage manPage(const Command& command, const ManHeader& header);

// Text made safe for one roff input line: a backslash becomes "\e", a hyphen
// "\-" (so options and commands copy as typed), characters past ASCII become
// "\[uXXXX]" (an invalid UTF-8 byte U+FFFD), and a leading "." or "'" is
// preceded by "\&" so that it is not read as a request.
std::string roffEscape(std::string_view text);

// Writes `pages` into `directory` (created if missing) with permission bits
// 0644 and removes any other "*.1" file there, so the directory holds exactly
// the current pages. Fails with "write man page PATH: ..." or "clean man page
// directory DIR: ...".
Result<void> writeManPages(const std::vector<ManPage>& pages, const std::string& directory);

}  // namespace orvane::cli
