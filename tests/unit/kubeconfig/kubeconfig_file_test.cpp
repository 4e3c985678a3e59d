#include "kubeconfig/kubeconfig_file.hpp"

#include <gtest/gtest.h>

#include "kubeconfig/yaml_reader.hpp"
#include "platform/yaml_limits.hpp"
#include "unit/kubeconfig/test_files.hpp"

namespace orvane::kubeconfig {
namespace {

using testing::TempDir;

TEST(KubeconfigFile, BadInputIsAnErrorNamingTheFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"not yaml", "users: [a, b\n", "yaml: line"},
      {"document is a list", "- a\n- b\n", "the document is a list where a mapping belongs"},
      {"document is text", "hello\n", "the document is a scalar where a mapping belongs"},
      {"users is a mapping", "users:\n  alice: {}\n", "\"users\" is a mapping where a list belongs"},
      {"cluster item is text", "clusters:\n- prod\n",
       "an item of \"clusters\" is a scalar where a mapping belongs"},
      {"user body is a list", "users:\n- name: a\n  user: [1]\n",
       "user \"a\": \"user\" is a list where a mapping belongs"},
      {"item without name", "contexts:\n- context: {}\n", "an item of \"contexts\" has no name"},
      {"duplicate user", "users:\n- name: a\n  user: {}\n- name: a\n  user: {token: x}\n",
       "duplicate name \"a\" in \"users\""},
      {"duplicate key", "users: []\nusers: []\n", "key \"users\" already set in map"},
      {"preferences is a list", "preferences: []\n", "\"preferences\" is a list where a mapping belongs"},
      // Malformed YAML fails in kubectl's words; like kubectl, a problem
      // the scanner finds on the first line names no line.
      {"document end marker alone", "...\n", "yaml: did not find expected node content"},
      {"mapping value in a value", "a: b: c\n", "yaml: mapping values are not allowed in this context"},
      {"mapping value in a value on line 2", "current-context: x\na: b: c\n",
       "yaml: line 2: mapping values are not allowed in this context"},
      {"unclosed flow list", "users: [a, b\n", "yaml: line 1: did not find expected ',' or ']'"},
      {"unclosed quote", "current-context: \"x\n", "yaml: line 2: found unexpected end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = KubeconfigFile::parse("/k/config", c.text);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with("error loading config file \"/k/config\": "))
        << file.error().message();
    EXPECT_NE(file.error().message().find(c.reason), std::string::npos) << file.error().message();
  }
}

// Files that other people or programs put in place must not take all memory
// or end the program: each fails with an error naming the file.
TEST(KubeconfigFile, HostileFilesAreBoundedAndNamed) {
  TempDir dir;
  // A "billion laughs" whose leaves are wide: 10^8 copies of a 1 KiB text.
  std::string laughs = "x: &a0 \"" + std::string(1024, 'l') + "\"\n";
  for (int i = 1; i <= 8; ++i) {
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) laughs += (j ? ", *a" : "*a") + std::to_string(i - 1);
    laughs += "]\n";
  }
  std::string wide = "users:\n";
  for (long i = 0; i <= yaml_limits::kMaxValues; ++i) wide += "- 1\n";
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"aliases expanding to wide values", laughs, "document expands to more than"},
      {"aliases expanding to many values",
       "a: &a [1,1,1,1,1,1,1,1,1,1]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c "
       "[*b,*b,*b,*b,*b,*b,*b,*b,*b,*b]\n"
       "d: &d [*c,*c,*c,*c,*c,*c,*c,*c,*c,*c]\ne: &e [*d,*d,*d,*d,*d,*d,*d,*d,*d,*d]\n"
       "f: [*e,*e,*e,*e,*e,*e,*e,*e,*e,*e]\n",
       "document expands to too many values"},
      {"deep nesting", "users: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       "document is nested too deeply"},
      {"too many values written", wide, "more than " + std::to_string(yaml_limits::kMaxValues) + " values"},
      {"a huge text", "users: []\n#" + std::string(yaml_limits::kMaxTextBytes, '#'), "file is larger than"},
  };
  // A link to an endless device, read whole, used to end in std::bad_alloc.
  const std::string endless = dir.file("endless");
  ASSERT_EQ(::symlink("/dev/zero", endless.c_str()), 0);
  auto device = KubeconfigFile::read(endless);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().message(),
            "error loading config file \"" + endless + "\": read " + endless + ": not a regular file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("config");
    testing::writeText(path, c.text);
    auto file = KubeconfigFile::read(path);
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message().starts_with("error loading config file \"" + path + "\": "))
        << file.error().message();
    EXPECT_NE(file.error().message().find(c.reason), std::string::npos) << file.error().message();
  }
}

// kubectl refuses a kubeconfig holding a character YAML does not allow raw
// (a control character other than tab and line breaks, DEL); one was read,
// and a login writing other entries changed the value.
TEST(KubeconfigFile, RawControlCharactersAreRefusedAsKubectlRefusesThem) {
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"NUL in a plain value", std::string("e: \0_\n", 7)},
      {"backspace in a plain value", "e: a\bb\n"},
      {"escape in a quoted value", "users:\n- name: u\n  user:\n    token: \"a\x1b[2Jb\"\n"},
      {"DEL in a key", "a\x7f: b\n"},
      {"form feed in a comment", "# \f\ne: x\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto file = KubeconfigFile::parse("/k/config", c.text);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(),
              "error loading config file \"/k/config\": yaml: control characters are not allowed");
  }
  // What YAML allows raw, and control characters written as escapes, are
  // kept as they were through a write of other entries.
  auto file = KubeconfigFile::parse("/k/config",
                                    "tabbed: \"a\tb\"\nnel: \"x\xc2\x85y\"\nnbsp: a\xc2\xa0"
                                    "b\nescaped: \"\\0\\b\\x7f\\e\"\n"
                                    "folded: |\n  line one\n  \tline two\n");
  ASSERT_TRUE(file) << file.error().message();
  const nlohmann::json before = file->document();
  EXPECT_EQ(before.at("escaped"), std::string("\0\b\x7f\x1b", 4));
  EXPECT_EQ(before.at("folded"), "line one\n\tline two\n");
  file->putEntry(EntryKind::user, "new", {{"token", "t"}});
  auto reread = KubeconfigFile::parse("/k/config", file->serialize());
  ASSERT_TRUE(reread) << reread.error().message() << "\n" << file->serialize();
  for (const char* key : {"tabbed", "nel", "nbsp", "escaped", "folded"}) {
    EXPECT_EQ(reread->document().at(key), before.at(key)) << key;
  }
}

// kubectl's YAML counts CR, NEL and the Unicode line and paragraph
// separators as line breaks: inside quotes they fold like a newline (the line
// separator is kept), and in a plain value they end the line. They were read
// as characters of the value, so a token kubectl reads as "a b" was "a\rb".
TEST(KubeconfigFile, LineBreaksOtherThanNewlineAreReadAsKubectlReadsThem) {
  const auto withToken = [](const std::string& token) {
    return "users:\n- name: u\n  user:\n    token: " + token + "\n";
  };
  const struct {
    const char* name;
    std::string token;
    std::string value;
  } read[] = {
      {"CR in double quotes", "\"a\rb\"", "a b"},
      {"NEL in double quotes", "\"a\xc2\x85 b\"", "a b"},
      {"NEL in single quotes",
       "'a\xc2\x85"
       "b'",
       "a b"},
      {"paragraph separator in double quotes", "\"a\xe2\x80\xa9 b\"",
       "a\xe2\x80\xa9"
       "b"},
      {"line separator in double quotes",
       "\"a\xe2\x80\xa8"
       "b\"",
       "a\xe2\x80\xa8"
       "b"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.name);
    auto file = KubeconfigFile::parse("/k/config", withToken(c.token));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->document().at("users").at(0).at("user").at("token"), c.value);
  }
  const struct {
    const char* name;
    std::string token;
    const char* message;
  } refused[] = {
      {"CR in a plain value", "a\rb", "yaml: line 6: could not find expected ':'"},
      {"NEL in a plain value",
       "a\xc2\x85"
       "b",
       "yaml: line 6: could not find expected ':'"},
      {"paragraph separator in a plain value", "a\xe2\x80\xa9 b", "yaml: line 4: did not find expected key"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto file = KubeconfigFile::parse("/k/config", withToken(c.token));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), std::string("error loading config file \"/k/config\": ") + c.message);
  }
}

// The reader builds values straight from the parser's events: an alias
// repeats the finished value of its anchor, and one whose anchor is unknown,
// or still open around it, is refused as kubectl refuses it.
TEST(KubeconfigFile, AliasesRepeatTheirAnchorsValue) {
  auto file = KubeconfigFile::parse("/k/config",
                                    "base: &b {server: s, n: 1, list: [&x x, 2]}\ncopy: *b\nitem: *x\n"
                                    "*x : keyed\n");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->document().at("copy"), file->document().at("base"));
  EXPECT_EQ(file->document().at("copy"), (nlohmann::json{{"server", "s"}, {"n", 1}, {"list", {"x", 2}}}));
  EXPECT_EQ(file->document().at("item"), "x");
  EXPECT_EQ(file->document().at("x"), "keyed");
  const struct {
    const char* name;
    const char* text;
    const char* message;
  } refused[] = {
      {"unknown anchor", "a: *nowhere\n", "yaml: unknown anchor 'nowhere' referenced"},
      {"anchor still open", "a: &loop [1, *loop]\n", "yaml: anchor 'loop' value contains itself"},
      {"anchor still open in a mapping", "a: &u {k: *u}\n", "yaml: anchor 'u' value contains itself"},
      // The name is taken where the node starts, not where it ends.
      {"anchor named again around its alias", "a: &u 1\nb: &u [*u]\n",
       "yaml: anchor 'u' value contains itself"},
      {"collection as a key", "? [a]\n: b\n", "yaml: line 1: mapping keys must be scalars"},
      {"null key", "~: b\n", "yaml: line 1: mapping keys must be scalars"},
      {"duplicate key through an alias", "a: &k b\n*k : 1\nb: 2\n",
       "yaml: line 3: key \"b\" already set in map"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto bad = KubeconfigFile::parse("/k/config", c.text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), std::string("error loading config file \"/k/config\": ") + c.message);
  }
}

TEST(KubeconfigFile, MissingFileIsEmptyAndEmptyTextIsEmpty) {
  TempDir dir;
  auto missing = KubeconfigFile::read(dir.file("nothing/config"));
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_FALSE(missing->exists());
  EXPECT_EQ(missing->document(), nlohmann::json::object());
  auto empty = KubeconfigFile::parse("config", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->entry(EntryKind::user, "a"), nullptr);
}

TEST(KubeconfigFile, SerializeLooksLikeKubectlAndKeepsUnknownFields) {
  auto file = KubeconfigFile::parse("config", R"(
users:
- name: zed
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: plug
    x-custom: {keep: "yes"}
- name: amy
  user:
    token: "12"
clusters:
- name: c
  cluster:
    server: https://c
    extensions:
    - name: ext
      extension: {a: 1}
x-top: value
)");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->serialize(), R"(apiVersion: v1
clusters:
- cluster:
    extensions:
    - extension:
        a: 1
      name: ext
    server: https://c
  name: c
contexts: null
current-context: ""
kind: Config
preferences: {}
users:
- name: amy
  user:
    token: "12"
- name: zed
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      args: null
      command: plug
      env: null
      interactiveMode: IfAvailable
      provideClusterInfo: false
    x-custom:
      keep: "yes"
x-top: value
)");
  // What we write reads back to the same document.
  auto again = KubeconfigFile::parse("config", file->serialize());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->serialize(), file->serialize());
}

TEST(YamlScalars, QuotedTextsStayTextsThroughAWriteAndARead) {
  const char* texts[] = {"true",      "no",          "12",
                         "1.5",       "null",        "~",
                         "",          " lead",       "a: b",
                         "#x",        "-dash",       "multi\nline",
                         "it's",      "--type=oidc", "https://h:8443/p?q=1",
                         "plain text"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto file = KubeconfigFile::parse("config", "");
    ASSERT_TRUE(file);
    file->putEntry(EntryKind::user, "u", {{"token", text}});
    auto back = KubeconfigFile::parse("config", file->serialize());
    ASSERT_TRUE(back) << file->serialize();
    ASSERT_NE(back->entry(EntryKind::user, "u"), nullptr);
    EXPECT_EQ(back->entry(EntryKind::user, "u")->at("token"), text);
  }
}

}  // namespace
}  // namespace orvane::kubeconfig
