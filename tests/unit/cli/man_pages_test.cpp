/*
 * Checks how a command tree is turned into man pages, from rendering and escaping to the files on
 * disk. Most tests render the small TestTree with a fixed header, pick a page by file name and
 * search its text for exact roff fragments, so line breaks and neighbouring lines count too.
 * Writing is tested on a temporary directory that already holds other files. The last test renders
 * the program's own command tree, checks the text of each page and then, if groff is installed,
 * has it format the written files.
 */
#include "cli/man_pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/release_assets.hpp"
#include "cli/root.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_environment.hpp"
#include "test_tree.hpp"

namespace orvane::cli {
namespace {

using test::TestTree;
using testing::TempDir;

// The source goes into the .TH line, while the invocation replaces the root name in the usage
// lines only. The probe page thus shows "run prog probe" but is still titled PROG-PROBE and stored
// as prog-probe.1.
const ManHeader kHeader{.source = "prog v9.9.9", .invocation = "run prog"};

// Keeps the order of the pages, which the first test checks along with the names.
std::vector<std::string> fileNames(const std::vector<ManPage>& pages) {
  std::vector<std::string> names;
  for (const auto& page : pages) names.push_back(page.fileName);
  return names;
}

// The text of the page `name`; a missing page fails the test.
std::string pageText(const std::vector<ManPage>& pages, const std::string& name) {
  const auto found = std::ranges::find(pages, name, &ManPage::fileName);
  if (found == pages.end()) {
    // Records the failure without ending the test, so the caller goes on with an empty text. A
    // later check that something is absent then passes, but the test has already failed.
    ADD_FAILURE() << "no page " << name;
    return {};
  }
  return found->text;
}

TEST(ManPages, OnePagePerListedCommandRootFirst) {
  TestTree tree;
  const auto pages = manPages(*tree.root, kHeader);
  // The expected order is depth first: each command is followed by its own subcommands before the
  // next sibling.
  EXPECT_EQ(fileNames(pages),
            (std::vector<std::string>{"prog.1", "prog-completion.1", "prog-completion-bash.1",
                                      "prog-completion-fish.1", "prog-completion-zsh.1", "prog-failing.1",
                                      "prog-needs.1", "prog-plain.1", "prog-probe.1"}));
  for (const auto& page : pages) {
    SCOPED_TRACE(page.fileName);
    // Besides having no page of their own, the hidden command and the help command must not be
    // mentioned on other pages. The second search escapes the hyphen because that is how names are
    // written in roff text.
    EXPECT_EQ(page.text.find("secretcmd"), std::string::npos);
    EXPECT_EQ(page.text.find("prog\\-help"), std::string::npos);
  }
}

TEST(ManPages, ProbePageShowsSectionsFlagsAndRelatedPages) {
  TestTree tree;
  const std::string text = pageText(manPages(*tree.root, kHeader), "prog-probe.1");
  // Each fragment spans whole lines, so it also fixes what stands next to what. The last one shows
  // that verbose is the final option, that its default is not printed, and that SEE ALSO follows
  // directly.
  for (const std::string expected : {
           ".TH \"PROG-PROBE\" \"1\" \"\" \"prog v9.9.9\" \"User Commands\"\n",
           ".SH NAME\nprog\\-probe \\- Probe flags\n",
           ".SH SYNOPSIS\n\\fBrun prog probe\\fP [flags]\n",
           ".SH DESCRIPTION\n.PP\nProbe flags\n",
           ".TP\n\\fB\\-\\-color\\fP\nuse colour (default true)\n",
           ".TP\n\\fB\\-\\-count\\fP \\fIint\\fP\nhow many (default 7)\n",
           ".TP\n\\fB\\-h\\fP, \\fB\\-\\-help\\fP\nhelp for probe\n",
           ".TP\n\\fB\\-\\-name\\fP \\fIstring\\fP\na name (default \"dflt\")\n",
           ".TP\n\\fB\\-\\-verbose\\fP\nbe verbose\n.SH SEE ALSO\n\\fBprog(1)\\fP\n",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find(".SH EXAMPLE"), std::string::npos) << text;
}

TEST(ManPages, RootAndGroupPagesListUsagesAndSubcommands) {
  TestTree tree;
  const auto pages = manPages(*tree.root, kHeader);
  const std::string root = pageText(pages, "prog.1");
  // The root can be run itself and also has subcommands, so it gets two usage lines with a .br
  // between them.
  EXPECT_NE(root.find(".SH SYNOPSIS\n\\fBrun prog\\fP [flags]\n.br\n\\fBrun prog\\fP [command]\n"),
            std::string::npos)
      << root;
  EXPECT_NE(root.find(".SH SEE ALSO\n\\fBprog\\-completion(1)\\fP,\n\\fBprog\\-failing(1)\\fP,\n"),
            std::string::npos)
      << root;
  // The last related page has no comma after it, unlike those before.
  EXPECT_NE(root.find("\\fBprog\\-probe(1)\\fP\n"), std::string::npos) << root;

  const std::string completion = pageText(pages, "prog-completion.1");
  // The closing ".SH" proves that no second usage line follows: a mere group of commands shows
  // only the [command] form.
  EXPECT_NE(completion.find(".SH SYNOPSIS\n\\fBrun prog completion\\fP [command]\n.SH"), std::string::npos)
      << completion;
  // On a subcommand's page the parent comes first, then its own subcommands.
  EXPECT_NE(completion.find("\\fBprog(1)\\fP,\n\\fBprog\\-completion\\-bash(1)\\fP,\n"), std::string::npos)
      << completion;

  // Indented lines of a long description stay as written, without their indentation.
  const std::string bash = pageText(pages, "prog-completion-bash.1");
  EXPECT_NE(bash.find(".PP\n.RS\n.nf\nsource <(prog completion bash)\n.fi\n.RE\n"), std::string::npos)
      << bash;
}

TEST(ManPages, SharedSectionsFollowTheOptionsOnEveryPage) {
  TestTree tree;
  ManHeader header = kHeader;
  // Covers three details at once: the title "Exit status" is put in upper case, an empty
  // introduction leaves out the .PP paragraph, and ".hidden" gets a \& in front so that roff does
  // not take it for a request.
  header.sections = {{.title = "Exit status", .introduction = "How it ends.", .entries = {{"0", "success"}}},
                     {.title = "FILES", .introduction = "", .entries = {{"~/.prog-rc", ".hidden\nsecond"}}}};
  const auto pages = manPages(*tree.root, header);
  const std::string want =
      ".SH EXIT STATUS\n.PP\nHow it ends.\n.TP\n\\fB0\\fP\nsuccess\n"
      ".SH FILES\n.TP\n\\fB~/.prog\\-rc\\fP\n\\&.hidden\nsecond\n";
  for (const auto& page : pages) {
    SCOPED_TRACE(page.fileName);
    EXPECT_NE(page.text.find(want), std::string::npos) << page.text;
  }
  const std::string probe = pageText(pages, "prog-probe.1");
  // Fixes the position as well: after the last option and before SEE ALSO.
  EXPECT_NE(probe.find("be verbose\n" + want + ".SH SEE ALSO\n"), std::string::npos) << probe;
  EXPECT_EQ(pageText(manPages(*TestTree().root, kHeader), "prog-probe.1").find(".SH EXIT STATUS"),
            std::string::npos);
}

TEST(ManPages, EscapesRoffInDescriptionsExamplesAndFlags) {
  TestTree tree;
  auto odd = std::make_unique<Command>("odd", "Odd text");
  // Holds a line starting with a dot, one starting with an apostrophe, a backslash and a hyphen,
  // and then an indented line that must become a literal block.
  odd->setLongDescription(
      ".TH looks like a request\n'also one\nback\\slash and a-hyphen\n\n  .indented dot\n");
  // The common indentation of two spaces is dropped but the relative one stays, so the
  // continuation line goes from four spaces to two.
  odd->setExample("  # a comment\n  .not-a-request\n\n  prog odd --dry-run 'x' \\\n    --more\n");
  odd->addBool("dry-run", false, ".starts with a dot");
  odd->markHidden("dry-run");
  // The backslash in the default is doubled when the value is quoted, and each of the two is then
  // escaped: C:\dir becomes C:\\dir and finally C:\e\edir.
  odd->addString("path", "C:\\dir", "where it is");
  odd->setRun([](Command&, const std::vector<std::string>&) -> Result<void> { return ok(); });
  tree.root->addCommand(std::move(odd));

  const std::string text = pageText(manPages(*tree.root, kHeader), "prog-odd.1");
  for (const std::string expected : {
           ".SH DESCRIPTION\n.PP\n\\&.TH looks like a request\n\\&'also one\nback\\eslash and a\\-hyphen\n"
           ".PP\n.RS\n.nf\n\\&.indented dot\n.fi\n.RE\n",
           ".SH EXAMPLE\n.PP\n.RS\n.nf\n# a comment\n\\&.not\\-a\\-request\n\n"
           "prog odd \\-\\-dry\\-run 'x' \\e\n  \\-\\-more\n.fi\n.RE\n",
           ".TP\n\\fB\\-\\-path\\fP \\fIstring\\fP\nwhere it is (default \"C:\\e\\edir\")\n",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin:\n" << text;
  }
  EXPECT_EQ(text.find("starts with a dot"), std::string::npos) << "hidden flag shown:\n" << text;
}

TEST(ManPages, RoffEscapeMakesAnyTextOneSafeLine) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  // A dot or apostrophe is special to roff only at the start of a line, so those inside the text
  // stay bare. Characters beyond ASCII are written by code point: the bytes C3 A9 are U+00E9 and
  // give \[u00E9]. A byte that is not valid UTF-8 becomes the replacement character U+FFFD.
  const std::vector<Case> cases = {
      {"plain", "plain text", "plain text"},
      {"leading dot", ".br", "\\&.br"},
      {"leading apostrophe", "'sp", "\\&'sp"},
      {"inner dot and apostrophe", "a .b 'c", "a .b 'c"},
      {"backslash", "a\\fBb", "a\\efBb"},
      {"flag", "--login-config", "\\-\\-login\\-config"},
      {"non-ascii", "caf\xC3\xA9 \xF0\x9F\x94\x91", "caf\\[u00E9] \\[u1F511]"},
      {"invalid utf-8", "a\xFFz", "a\\[uFFFD]z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roffEscape(c.text), c.want);
  }
}

TEST(ManPages, WriteLeavesExactlyTheCurrentPages) {
  TempDir dir("man-pages");
  // Two stale pages of the same name, this one next to the target directory and one inside it
  // below; only the inner one may be removed.
  dir.write("prog-gone.1", "stale outside");
  const std::string notes = dir.write("notes.txt", "kept");
  const std::string pagesDir = dir.file("man");
  dir.write("man/prog-gone.1", "stale");
  dir.write("man/README", "kept");

  ASSERT_TRUE(writeManPages({{"prog.1", "one\n"}, {"prog-x.1", "two\n"}}, pagesDir));

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(pagesDir)) {
    left.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order. Sorted by byte value, upper case comes before lower
  // case and '-' before '.', which puts prog-x.1 ahead of prog.1.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{"README", "prog-x.1", "prog.1"}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("prog-gone.1"))) << "a page outside the directory was removed";
  std::stringstream written;
  written << std::ifstream(pagesDir + "/prog-x.1").rdbuf();
  EXPECT_EQ(written.str(), "two\n");
  EXPECT_EQ(std::filesystem::status(pagesDir + "/prog.1").permissions(), std::filesystem::perms(0644));
  // The parent of this path is the regular file notes.txt, so the directory cannot be created and
  // the write must report failure.
  EXPECT_FALSE(writeManPages({{"prog.1", "one\n"}}, notes + "/man"));
}

// The program's own pages render cleanly: groff reports no warning at all.
TEST(ManPages, ProgramPagesRenderWithoutGroffWarnings) {
  std::ostringstream unused;
  // All output goes to `unused`, which must still be empty after rendering: building pages may
  // read the commands but not run one.
  const auto root = NewRoot(unused, assets::releaseFS(), unused, orvane::testing::testEnvironment());
  const auto pages = manPages(*root, programManHeader());
  const auto names = fileNames(pages);
  for (const std::string listed : {"kubectl-orvane.1", "kubectl-orvane-login.1", "kubectl-orvane-version.1",
                                   "kubectl-orvane-completion.1", "kubectl-orvane-completion-bash.1",
                                   "kubectl-orvane-listclusters.1", "kubectl-orvane-create-login-config.1"}) {
    EXPECT_NE(std::ranges::find(names, listed), names.end()) << listed;
  }
  for (const std::string hidden : {"token", "help"}) {
    EXPECT_EQ(std::ranges::find(names, "kubectl-orvane-" + hidden + ".1"), names.end()) << hidden;
  }
  EXPECT_EQ(unused.str(), "") << "a command ran";
  for (const auto& page : pages) {
    SCOPED_TRACE(page.fileName);
    // The .TH line stands at offset 0, so even the first section must be found after it. Each
    // match then becomes the lower bound for the next, which checks the order on every page.
    std::size_t previous = 0;
    for (const std::string section :
         {".SH DESCRIPTION\n", ".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH FILES\n", ".SH SEE ALSO\n"}) {
      const std::size_t at = page.text.find(section);
      ASSERT_NE(at, std::string::npos) << section;
      EXPECT_GT(at, previous) << section << " out of order";
      previous = at;
    }
    for (const std::string named :
         {"\\fBKUBECONFIG\\fP", "\\fBXDG_CACHE_HOME\\fP", "ORVANE_ID_TOKEN", "HTTPS_PROXY", "AWS_PROFILE",
          "\\fB~/.kube/config\\fP", "kubectl\\-orvane\\-config.yaml", "brovia/orvane/locks/"}) {
      EXPECT_NE(page.text.find(named), std::string::npos) << named;
    }
  }

  const auto probe = testing::runProcess("sh", {"-c", "command -v groff"});
  // Skips only the groff part; the checks of the page text above have already run by now.
  if (!probe || probe->exitStatus != 0) GTEST_SKIP() << "groff is not installed";
  TempDir dir("man-pages");
  ASSERT_TRUE(writeManPages(pages, dir.path().string()));
  for (const auto& page : pages) {
    SCOPED_TRACE(page.fileName);
    // -ww turns on all warnings. They go to standard error and need not change the exit status, so
    // both are checked.
    const auto rendered = testing::runProcess("groff", {"-man", "-Tutf8", "-ww", dir.file(page.fileName)});
    ASSERT_TRUE(rendered) << rendered.error().message();
    EXPECT_EQ(rendered->exitStatus, 0);
    EXPECT_EQ(rendered->err, "");
    EXPECT_NE(rendered->out, "");
  }
  const auto login =
      testing::runProcess("groff", {"-man", "-Tascii", "-P-cbou", dir.file("kubectl-orvane-login.1")});
  ASSERT_TRUE(login);
  for (const std::string shown : {"kubectl orvane login [flags]", "--login-config string",
                                  "kubectl orvane login --cluster prod", "--login-config-cert ca.pem"}) {
    EXPECT_NE(login->out.find(shown), std::string::npos) << shown << "\nin:\n" << login->out;
  }
}

}  // namespace
}  // namespace orvane::cli
