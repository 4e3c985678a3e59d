// A small command tree for the parser tests: commands with every kind of flag,
// required flags, a hidden command, a failing command, and completion hooks.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace orvane::cli::test {

// What the commands saw when they ran.
struct Seen {
  // The defaults of this record differ from the flag defaults of "probe" for name, color and count
  // ("dflt", true and 7), so a test can tell a command that read its defaults from one that never
  // ran.
  std::string command;
  std::vector<std::string> args;
  std::string name;
  bool verbose = false;
  bool color = false;
  std::int64_t count = 0;
  std::string secret;
};

// The run functions of several commands capture the tree's address to fill in seen, so a tree must
// stay where it was built and not be moved.
struct TestTree {
  std::ostringstream out;
  std::ostringstream diagnostics;
  Seen seen;
  std::unique_ptr<Command> root;

  TestTree();
  // Runs a command line and returns the exit status.
  int run(const std::vector<std::string>& args) { return root->execute(args); }
};

inline TestTree::TestTree() {
  root = std::make_unique<Command>("", "Test program");
  root->setDisplayName("prog");
  root->setSilenceUsage(true);
  root->setOut(out);
  // Errors share the stream of normal output, so a test sees both in the order they were written;
  // diagnostics stay apart.
  root->setErr(out);
  root->setDiagnostics(diagnostics);
  root->setRun([](Command& self, const std::vector<std::string>&) { return self.printHelp(); });

  auto probe = std::make_unique<Command>("probe", "Probe flags");
  probe->addString("name", "dflt", "a name");
  probe->addBool("verbose", false, "be verbose");
  probe->addBool("color", true, "use colour");
  probe->addInt64("count", 7, "how many");
  probe->addString("secret", "", "not shown");
  probe->markHidden("secret");
  probe->setArgs(arbitraryArgs());
  probe->setRun([this](Command& self, const std::vector<std::string>& args) -> Result<void> {
    seen.command = "probe";
    seen.args = args;
    // Values go through the typed getters, so a getter's error becomes the command's own result.
    TRY_ASSIGN(seen.name, self.getString("name"));
    TRY_ASSIGN(seen.verbose, self.getBool("verbose"));
    TRY_ASSIGN(seen.color, self.getBool("color"));
    TRY_ASSIGN(seen.count, self.getInt64("count"));
    TRY_ASSIGN(seen.secret, self.getString("secret"));
    return ok();
  });
  probe->setFlagCompletion("name", [](Command&, const std::vector<std::string>&, std::string_view partial) {
    Completions result{{}, kShellCompDirectiveNoFileComp};
    for (const char* value : {"alpha", "beta"}) {
      // An empty partial word matches both values, "al" leaves just alpha, and "x" gives an empty
      // list with the same directive.
      if (std::string_view(value).starts_with(partial)) result.candidates.push_back({value, ""});
    }
    return result;
  });
  probe->setArgsCompletion([](Command&, const std::vector<std::string>& args, std::string_view) {
    // The candidate carries the number of positional arguments handed to the hook: two of them
    // give "after-2".
    return Completions{{{"after-" + std::to_string(args.size()), "positional"}},
                       kShellCompDirectiveKeepOrder};
  });
  root->addCommand(std::move(probe));

  auto plain = std::make_unique<Command>("plain", "Plain command");
  plain->setRun([this](Command& self, const std::vector<std::string>&) -> Result<void> {
    seen.command = "plain";
    self.out() << "plain ran\n";
    return ok();
  });
  root->addCommand(std::move(plain));

  auto needs = std::make_unique<Command>("needs", "Needs flags");
  needs->addString("output", "", "where to write");
  needs->addString("kubeconfig", "", "which kubeconfig");
  // Two required flags let a test leave out one or both; the run function records its name, which
  // shows whether the check let the command through.
  needs->markRequired("output");
  needs->markRequired("kubeconfig");
  needs->setRun([this](Command&, const std::vector<std::string>&) -> Result<void> {
    seen.command = "needs";
    return ok();
  });
  root->addCommand(std::move(needs));

  auto failing = std::make_unique<Command>("failing", "Always fails");
  // This one leaves seen untouched, so its failure shows in the exit status and the output alone.
  failing->setRun(
      [](Command&, const std::vector<std::string>&) -> Result<void> { return fail("boom happened"); });
  root->addCommand(std::move(failing));

  auto hidden = std::make_unique<Command>("secretcmd", "Hidden command");
  // Hiding is separate from running: the command has a normal run function that records its name
  // when called.
  hidden->setHidden(true);
  hidden->setRun([this](Command&, const std::vector<std::string>&) -> Result<void> {
    seen.command = "secretcmd";
    return ok();
  });
  root->addCommand(std::move(hidden));
}

}  // namespace orvane::cli::test
