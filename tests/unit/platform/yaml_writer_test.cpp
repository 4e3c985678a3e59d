/*
 * Compares the text toYaml writes for JSON values byte for byte with the expected YAML, then
 * checks key comparison and the typing of plain scalars on their own. The layout tests cover
 * nesting, quoting, explicit keys and line folding. naturalLess and resolvePlainScalar are called
 * directly, since their edge cases are easier to see there than in a whole document. The quoting
 * and typing tables belong together: text that resolves to a type other than string, such as "yes"
 * or "1_000", has to be quoted when it is meant as a string.
 */
#include "platform/yaml_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/yaml_key_order.hpp"
#include "platform/yaml_scalar.hpp"

namespace orvane::yaml {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(YamlWriter, WritesDocumentsAsGoYamlDoes) {
  struct Case {
    std::string name;
    std::string json;
    std::string yaml;
  };
  // The keys "y" and "n" are quoted because YAML 1.1 reads them as booleans. In the indentation
  // indicator case, "|2-" fixes the indent at two columns, so the third blank before x belongs to
  // the text.
  std::vector<Case> cases = {
      {"keys in natural order, nested mapping indented", R"({"b":1,"a":{"y":true,"x":null}})",
       "a:\n  x: null\n  \"y\": true\nb: 1\n"},
      {"sequence inside a mapping at the key's indentation",
       R"({"items":[{"name":"a","server":"s"},"plain",[1,2]]})",
       "items:\n- name: a\n  server: s\n- plain\n- - 1\n  - 2\n"},
      {"empty collections and null", R"({"m":{},"l":[],"n":null,"e":""})",
       "e: \"\"\nl: []\nm: {}\n\"n\": null\n"},
      {"top-level sequence", R"(["a",{"k":"v"}])", "- a\n- k: v\n"},
      {"empty top-level mapping", R"({})", "{}\n"},
      // Chomping indicators follow the trailing line breaks; a leading blank
      // gets an indentation indicator.
      {"multi-line text as literal blocks", R"({"a":"x\ny","b":"x\ny\n","c":"x\n\n","d":" x\ny"})",
       "a: |-\n  x\n  y\nb: |\n  x\n  y\nc: |+\n  x\n\nd: |2-\n   x\n  y\n"},
      {"literal block inside a sequence", R"({"l":["one\ntwo"]})", "l:\n- |-\n  one\n  two\n"},
      {"numbers", R"({"f":1.5,"g":1000000.0,"i":-3,"u":18446744073709551615,"z":0.0001})",
       "f: 1.5\ng: 1e+06\ni: -3\nu: 18446744073709551615\nz: 0.0001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toYaml(json::parse(c.json)), c.yaml);
    // ordered_json keeps the order of the input, here b before a, so this line shows that the
    // writer sorts the keys itself and does not rely on json's sorted objects.
    EXPECT_EQ(toYaml(ordered_json::parse(c.json)), c.yaml);
  }
}

TEST(YamlWriter, QuotesStringsThatWouldReadBackAsAnotherType) {
  struct Case {
    std::string value;
    std::string written;
  };
  // Double quotes mark text that would read back as another type or that needs escapes; single
  // quotes mark text that would clash with YAML syntax, such as ": " or a leading "#".
  // "2021-13-02" stays plain because there is no month 13, and "1:20" is quoted because YAML 1.1
  // has base 60 numbers.
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"true", "\"true\""},
      {"yes", "\"yes\""},
      {"On", "\"On\""},
      {"n", "\"n\""},
      {"null", "\"null\""},
      {"~", "\"~\""},
      {"123", "\"123\""},
      {"0123456789", "\"0123456789\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {"1.5e3", "\"1.5e3\""},
      {".inf", "\".inf\""},
      {"1:20", "\"1:20\""},
      {"2021-01-02", "\"2021-01-02\""},
      {"2021-01-02T03:04:05Z", "\"2021-01-02T03:04:05Z\""},
      {"2021-13-02", "2021-13-02"},
      {"1.2.3", "1.2.3"},
      {"+", "+"},
      {"<<", "<<"},
      {" lead", "' lead'"},
      {"trail ", "'trail '"},
      {"a: b", "'a: b'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"#x", "'#x'"},
      {"- x", "'- x'"},
      {"-x", "-x"},
      {"it's: x", "'it''s: x'"},
      {"*ref", "'*ref'"},
      {"---x", "'---x'"},
      {"...x", "'...x'"},
      {"-", "'-'"},
      {"a:", "'a:'"},
      {"a:b", "a:b"},
      {"-1", "\"-1\""},
      {"a=b+c~d/e_f.g-h", "a=b+c~d/e_f.g-h"},
      {"https://h:6443/p?q=1", "https://h:6443/p?q=1"},
      {"tab\there", "\"tab\\there\""},
      {"cr\r", "\"cr\\r\""},
      {"\"q\"", "'\"q\"'"},
      {"héllo", "héllo"},
      {"smile \xF0\x9F\x98\x80", "\"smile \\U0001F600\""},
      {"trailing space\nx ", "\"trailing space\\nx \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The inner list is a pair that starts with a string, so nlohmann builds an object with the
    // single key k.
    EXPECT_EQ(toYaml(json{{"k", c.value}}), "k: " + c.written + "\n");
  }
}

TEST(YamlWriter, KeysAreQuotedAndLongOrMultiLineKeysUseTheExplicitForm) {
  // A key follows the same quoting rules as a value: "1" would read back as a number, while a
  // blank inside a key needs no quotes.
  EXPECT_EQ(toYaml(json{{"1", "a"}, {"", "b"}, {"x y", "c"}}), "\"\": b\n\"1\": a\nx y: c\n");
  std::string longKey(129, 'k');
  EXPECT_EQ(toYaml(json{{longKey, "v"}}), "? " + longKey + "\n: v\n");
  // A key with a line break cannot stand before its colon on one line, so it becomes a literal
  // block after "?".
  EXPECT_EQ(toYaml(json{{"a\nb", "v"}}), "? |-\n  a\n  b\n: v\n");
}

TEST(YamlWriter, FoldsLongTextAtSpacesPastColumn80) {
  std::string words;
  // Gives "word0 word1" up to word11. With "description: " in front, the line is 79 characters
  // long after word10, so the next blank is not yet past column 80 and word11 still fits on it.
  // The line then reaches 86 characters, and the blank after word11 becomes the break.
  for (int i = 0; i < 12; ++i) words += (i ? " " : "") + std::string("word") + std::to_string(i);
  words += " " + std::string(30, 'x') + " tail";
  std::string written = toYaml(json{{"description", words}});
  // Continuation lines are indented under the value; reading them back joins
  // them with single spaces, so the text is unchanged.
  EXPECT_EQ(written,
            "description: word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11\n"
            "  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx tail\n");
  // Folding happens at blanks, so text without one stays on a single line whatever its length.
  std::string noSpaces(200, 'a');
  EXPECT_EQ(toYaml(json{{"k", noSpaces}}), "k: " + noSpaces + "\n");
}

TEST(YamlWriter, NaturalKeyOrderComparesDigitRunsByValue) {
  // go-yaml's order is not transitive for mixed tails ("a1b" < "a9" < "a10" < "a1b"),
  // so the sorted keys keep to runs where it is; such pairs are checked alone.
  EXPECT_TRUE(naturalLess("a1b", "a9"));
  std::vector<std::string> keys = {"a10", "a9", "a", "B", "_x", "a09", "a1", "b2", "b10", "Z"};
  std::stable_sort(keys.begin(), keys.end(), naturalLess);
  // Upper case sorts before lower case. a9 and a09 have the same value, and the one with the
  // leading zero goes second; both come before a10 because 9 is less than 10.
  EXPECT_EQ(keys, (std::vector<std::string>{"_x", "B", "Z", "a", "a1", "a9", "a09", "a10", "b2", "b10"}));
  // std::stable_sort needs a strict order, in which no key is less than itself.
  EXPECT_FALSE(naturalLess("a", "a"));
  EXPECT_TRUE(naturalLess("clientID", "clientSecret"));
  EXPECT_TRUE(naturalLess("idpCertificateDataList", "idpEntityID"));
}

// Digit runs longer than an int64 overflowed (the fuzzer found it); they wrap
// as go-yaml's int64 arithmetic does: 2^64 + 1 compares as 1.
TEST(YamlWriter, NaturalKeyOrderWrapsLongDigitRunsAsGoDoes) {
  EXPECT_TRUE(naturalLess("a18446744073709551617", "a2"));
  EXPECT_FALSE(naturalLess("a2", "a18446744073709551617"));
  // The long run wraps to 99999999999999999999 - 5 * 2^64 = 7766279631452241919, which is still
  // positive and above 9.
  EXPECT_TRUE(naturalLess("a9", "a99999999999999999999"));
}

TEST(YamlWriter, ResolvesPlainScalarsWithYaml11Rules) {
  using Kind = PlainScalar::Kind;
  struct Case {
    std::string text;
    Kind kind;
  };
  // "yEs" is a string because mixed case is not accepted. "0123456789" has digits that octal does
  // not allow and falls through to a float, while 1e400 is too large for a double. A time without
  // a zone counts as a timestamp after a blank but not after "T".
  std::vector<Case> cases = {
      {"", Kind::null},
      {"~", Kind::null},
      {"Null", Kind::null},
      {"yes", Kind::boolean},
      {"OFF", Kind::boolean},
      {"Y", Kind::boolean},
      {"yEs", Kind::string},
      {"42", Kind::integer},
      {"-0x2A", Kind::integer},
      {"0o17", Kind::integer},
      {"017", Kind::integer},
      {"0b101", Kind::integer},
      {"1_000", Kind::integer},
      {"0123456789", Kind::floating},
      {"18446744073709551615", Kind::unsignedInteger},
      {"1e400", Kind::string},
      {".5", Kind::floating},
      {".", Kind::string},
      {"-.inf", Kind::floating},
      {"2021-1-2", Kind::timestamp},
      {"2021-02-30", Kind::string},
      {"2021-01-02 03:04:05", Kind::timestamp},
      {"2021-01-02T03:04:05+01:00", Kind::timestamp},
      {"2021-01-02T03:04:05", Kind::string},
      {"1.2.3", Kind::string},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(resolvePlainScalar(c.text).kind, c.kind);
  }
  // A leading zero means octal here: 1 * 8 + 7 = 15.
  EXPECT_EQ(resolvePlainScalar("017").integer, 15);
  EXPECT_EQ(resolvePlainScalar("-0x2A").integer, -42);
  EXPECT_TRUE(resolvePlainScalar("on").boolean);
}

}  // namespace
}  // namespace orvane::yaml
