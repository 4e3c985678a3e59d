/*
 * Checks how client configuration documents are read from YAML or JSON and written back as text.
 * Good input goes through decodeOrFail, and the tests then look at the record's fields or at the
 * exact output of toYamlText and toJson. Bad input goes to decodeClientConfig directly, and the
 * error message is compared. The larger documents are fixture files found through
 * ORVANE_SOURCE_DIR, or under the current directory when it is unset.
 */
#include "config/client_config_codec.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/yaml_limits.hpp"

namespace orvane::config {
namespace {

// Binary mode keeps line endings as stored, which matters because the result is compared byte for
// byte. A missing file is reported by name and gives an empty string.
std::string fixture(const std::string& name) {
  const char* root = std::getenv("ORVANE_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/fixtures/config/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// On failure the test is marked failed and goes on with an empty record, so callers get a value
// either way. The error is read just when the check fails, as gtest evaluates the streamed message
// in that case alone.
v2alpha1::ClientConfig decodeOrFail(const std::string& document) {
  auto decoded = decodeClientConfig(document);
  EXPECT_TRUE(decoded.has_value()) << decoded.error().message();
  return decoded.value_or(v2alpha1::ClientConfig{});
}

// Written text must be a fixed point: reading it again gives an equal record, and writing that
// gives the same bytes.
TEST(ClientConfigCodec, RichDocumentIsWrittenBackExactly) {
  auto config = decodeOrFail(fixture("rich_v2alpha1.yaml"));
  std::string expected = fixture("rich_v2alpha1.expected.yaml");
  EXPECT_EQ(toYamlText(config), expected);
  // What was written reads back as the same record and writes the same text.
  auto again = decodeOrFail(expected);
  EXPECT_EQ(again, config);
  EXPECT_EQ(toYamlText(again), expected);
}

TEST(ClientConfigCodec, ReadsFieldsAsTheirTypesSay) {
  auto config = decodeOrFail(fixture("rich_v2alpha1.yaml"));
  const auto& spec = config.Spec;
  EXPECT_EQ(spec.CertificateAuthorityData, "-----BEGIN CERTIFICATE-----\nABC\n-----END CERTIFICATE-----\n");
  // An assertion, because the lines below index into the list and would read past its end if it
  // were shorter.
  ASSERT_EQ(spec.AuthMethods.size(), 7u);
  const auto& oidc = spec.AuthMethods[0].OIDCConfig;
  ASSERT_TRUE(oidc.has_value());
  // The leading zero shows that the digits were taken over as written; going through a number
  // would have lost it.
  EXPECT_EQ(oidc->ClientID, "0123456789");  // a YAML number read as its text
  EXPECT_EQ(oidc->AttributeMapping.at("a"), "1");
  EXPECT_TRUE(oidc->EnableAccessToken);
  ASSERT_TRUE(oidc->EncryptedTokens && oidc->EncryptedTokens->DecryptionKeys);
  ASSERT_EQ(oidc->EncryptedTokens->DecryptionKeys->size(), 2u);
  // A null list item is kept as an empty optional, so the list still has two entries and later
  // positions do not shift.
  EXPECT_FALSE((*oidc->EncryptedTokens->DecryptionKeys)[1].has_value());
  // "LDAP" selects the ldap field ignoring case.
  ASSERT_TRUE(spec.AuthMethods[1].LDAPConfig.has_value());
  EXPECT_EQ(spec.AuthMethods[1].LDAPConfig->Host, "ldap.example:636");
  EXPECT_FALSE(spec.AuthMethods[1].LDAPConfig->User.has_value());
  EXPECT_EQ(config.ObjectMeta.GetName(), "default");
}

TEST(ClientConfigCodec, JsonDocumentReadsLikeYaml) {
  // The same record is given in both notations. The number 123 stands where text is wanted, so
  // both readers must turn it into the string "123".
  auto fromJson = decodeOrFail(R"({"apiVersion":"authentication.vexa.io/v2alpha1","kind":"ClientConfig",
    "metadata":{"name":"n"},"spec":{"name":"c","server":"https://s","certificateAuthorityData":"UEVN",
    "authentication":[{"name":"m","oidc":{"clientID":123,"issuerURI":"https://i","enableAccessToken":true}}]}})");
  auto fromYaml = decodeOrFail(R"(apiVersion: authentication.vexa.io/v2alpha1
kind: ClientConfig
metadata: {name: n}
spec:
  name: c
  server: https://s
  certificateAuthorityData: UEVN
  authentication:
  - name: m
    oidc: {clientID: 123, issuerURI: "https://i", enableAccessToken: true}
)");
  EXPECT_EQ(fromJson, fromYaml);
  EXPECT_EQ(fromJson.Spec.AuthMethods.at(0).OIDCConfig->ClientID, "123");
}

// These are YAML 1.1 spellings, which go beyond true and false. They are written without quotes; a
// quoted "true" is a string and is refused by the next test.
TEST(ClientConfigCodec, AcceptsTheBooleanSpellingsOfKubernetesManifests) {
  struct Case {
    std::string text;
    bool value;
  };
  std::vector<Case> cases = {{"true", true},   {"True", true}, {"YES", true},  {"y", true}, {"on", true},
                             {"false", false}, {"No", false},  {"off", false}, {"N", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = decodeOrFail("spec:\n  authentication:\n  - basic:\n      enabled: " + c.text + "\n");
    ASSERT_EQ(config.Spec.AuthMethods.size(), 1u);
    EXPECT_EQ(config.Spec.AuthMethods[0].Basic->Enabled, c.value);
  }
}

// Messages are matched as substrings, so an entry may give just the telling part. Field errors
// name the full path with list indexes, such as spec.authentication[0].basic.enabled, along with
// the kind found and the type wanted.
TEST(ClientConfigCodec, RefusesBadInputWithAClearMessage) {
  struct Case {
    std::string name;
    std::string document;
    std::string message;
  };
  // Some entries depend on details of their spelling. In "not-base64!" the first character outside
  // the standard alphabet is the hyphen at offset 3, hence "byte 3". The binary entry passes its
  // length, 5 + 3 = 8, because a plain literal would end at the zero byte. The NEL literal is
  // split because a "b" right after \x85 would be read as another hex digit. The huge document is
  // one long comment, so its size is all that can be refused.
  std::vector<Case> cases = {
      {"quoted boolean", "spec:\n  authentication:\n  - basic: {enabled: \"true\"}\n",
       "cannot unmarshal string into field spec.authentication[0].basic.enabled of type bool"},
      {"number for a boolean", "spec:\n  authentication:\n  - basic: {enabled: 1}\n",
       "cannot unmarshal number into field spec.authentication[0].basic.enabled of type bool"},
      {"text for a record", "spec: cluster\n",
       "cannot unmarshal string into field spec of type ClientConfigSpec"},
      {"mapping for a list", "spec:\n  authentication: {name: a}\n",
       "cannot unmarshal object into field spec.authentication of type []AuthMethod"},
      {"list for a string", "spec:\n  name: [a]\n",
       "cannot unmarshal array into field spec.name of type string"},
      {"bad base64", "spec:\n  certificateAuthorityData: not-base64!\n",
       "field spec.certificateAuthorityData: illegal base64 data at input byte 3"},
      {"number for bytes", "spec:\n  certificateAuthorityData: 12\n",
       "cannot unmarshal number into field spec.certificateAuthorityData of type []byte"},
      {"not a mapping", "- a\n- b\n", "cannot unmarshal array into a value of type ClientConfig"},
      {"plain text", "hello\n", "cannot unmarshal string into a value of type ClientConfig"},
      {"malformed YAML", "spec: [a\n", "error converting YAML to JSON: yaml: line "},
      {"binary data", std::string("spec:\0\x01\x02", 8),
       "error converting YAML to JSON: yaml: control characters"},
      {"invalid UTF-8", "spec:\n  name: \xff\xfe\n", "error converting YAML to JSON: yaml: invalid UTF-8"},
      {"document end marker alone", "...\n",
       "error converting YAML to JSON: yaml: did not find expected node content"},
      {"NEL in a plain value",
       "spec:\n  name: a\xc2\x85"
       "b\n",
       "error converting YAML to JSON: yaml: line 4: could not find expected ':'"},
      {"merge of a scalar", "spec:\n  <<: 5\n", "map merge requires map or sequence of maps as the value"},
      {"unknown anchor", "spec: *nowhere\n",
       "error converting YAML to JSON: yaml: unknown anchor 'nowhere' referenced"},
      {"an alias inside its own anchor", "metadata: &m {name: *m}\n",
       "error converting YAML to JSON: yaml: anchor 'm' value contains itself"},
      {"an anchor named again around its alias", "a: &u x\nspec: &u [*u]\n",
       "error converting YAML to JSON: yaml: anchor 'u' value contains itself"},
      {"huge document", std::string(yaml_limits::kMaxTextBytes + 1, '#'), "larger than the limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decodeClientConfig(c.document);
    // Stops the test when a document is accepted, since there is then no error to read on the next
    // line.
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().message().find(c.message), std::string::npos) << decoded.error().message();
  }
}

// CR and NEL are YAML line breaks: inside quotes they fold into a space as
// they do for Kubernetes tools, rather than staying in the value.
TEST(ClientConfigCodec, LineBreaksInQuotesFoldAsNewlinesDo) {
  // In the NEL entries a space follows the break, yet one space is expected: folding drops the
  // blanks around a line break. The space also ends the \x85 escape before the "b".
  const struct {
    const char* name;
    std::string document;
  } cases[] = {
      {"CR", "spec:\n  name: \"a\rb\"\n"},
      {"NEL", "spec:\n  name: \"a\xc2\x85 b\"\n"},
      {"NEL in single quotes", "spec:\n  name: 'a\xc2\x85 b'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeOrFail(c.document).Spec.Name, "a b");
  }
}

// Small input must not cost unbounded memory or stack. Each level lists the level before it ten
// times: a0 stands for 10 values, a1 for 100, and a8 for 10^9, all from a few hundred bytes. The
// decoder has to count values while aliases expand and give up early.
TEST(ClientConfigCodec, SurvivesAliasBombsAndDeepNesting) {
  std::string bomb = "metadata:\n  a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    bomb += "  a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev + ", " + prev + ", " + prev +
            ", " + prev + ", " + prev + ", " + prev + ", " + prev + ", " + prev + ", " + prev + ", " + prev +
            "]\n";
  }
  auto decoded = decodeClientConfig(bomb);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().message().find("too many values"), std::string::npos)
      << decoded.error().message();

  // 5000 nested lists would exhaust a recursive reader that has no depth limit. The error text is
  // left open here; being refused is enough.
  std::string deep = "metadata:\n  x: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
  EXPECT_FALSE(decodeClientConfig(deep).has_value());
  // A mapping that merges itself has no finite expansion, so it must be refused and not followed.
  EXPECT_FALSE(decodeClientConfig("metadata: &m {<<: *m}\n").has_value());
}

// Absent and empty are different values in places and have to stay so when written: missing CA
// bytes give null, while empty ones give "".
TEST(ClientConfigCodec, WritesAbsentAndEmptyValuesAsKubernetesDoes) {
  struct Case {
    std::string name;
    std::string document;
    std::string expected;
  };
  // Even an empty document is written with its fixed fields, including a null creationTimestamp
  // and an empty status. An empty authentication list, in contrast, is left out of the text.
  std::vector<Case> cases = {
      {"empty document", "",
       "metadata:\n  creationTimestamp: null\nspec:\n  certificateAuthorityData: null\n"
       "  internalServer: \"\"\n  name: \"\"\n  server: \"\"\nstatus: {}\n"},
      {"empty CA bytes and no methods", "spec: {certificateAuthorityData: \"\", authentication: []}\n",
       "metadata:\n  creationTimestamp: null\nspec:\n  certificateAuthorityData: \"\"\n  internalServer: "
       "\"\"\n"
       "  name: \"\"\n  server: \"\"\nstatus: {}\n"},
      {"unknown keys dropped everywhere", "kind: ClientConfig\nextra: 1\nstatus: {proxy: p, x: y}\n",
       "kind: ClientConfig\nmetadata:\n  creationTimestamp: null\nspec:\n  certificateAuthorityData: null\n"
       "  internalServer: \"\"\n  name: \"\"\n  server: \"\"\nstatus:\n  proxy: p\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toYamlText(decodeOrFail(c.document)), c.expected);
  }

  // Lists and references written null when absent, [] when present and empty.
  auto config = decodeOrFail(R"(spec:
  authentication:
  - name: a
    saml: {}
    oidc: {encryptedTokens: {}}
  - name: b
    saml: {idpCertificateDataList: []}
    oidc: {encryptedTokens: {decryptionKeys: []}}
)");
  auto json = toJson(config);
  const auto& methods = json["spec"]["authentication"];
  EXPECT_TRUE(methods[0]["saml"]["idpCertificateDataList"].is_null());
  EXPECT_EQ(methods[1]["saml"]["idpCertificateDataList"], nlohmann::ordered_json::array());
  EXPECT_TRUE(methods[0]["oidc"]["encryptedTokens"]["decryptionKeys"].is_null());
  EXPECT_EQ(methods[1]["oidc"]["encryptedTokens"]["decryptionKeys"], nlohmann::ordered_json::array());
  // A copy keeps the difference.
  auto copy = config;
  // A copy that turned an unset list into an empty one would change null into [] the next time the
  // record is written.
  EXPECT_FALSE(copy.Spec.AuthMethods[0].SamlConfig->IDPCertificateDataList.has_value());
  EXPECT_TRUE(copy.Spec.AuthMethods[1].SamlConfig->IDPCertificateDataList.has_value());
}

// The name 007 must stay text with its zeros. It is written in quotes because the bare form would
// read back as a number. Keys come out in alphabetical order, so controller moves ahead of kind
// and uid goes last, whatever the order in the input.
TEST(ClientConfigCodec, KeepsMetadataAsRead) {
  auto config = decodeOrFail(R"(metadata:
  name: 007
  creationTimestamp: 2021-01-02T03:04:05Z
  uid: abc
  ownerReferences:
  - {apiVersion: v1, kind: Secret, name: s, uid: u, controller: true}
)");
  EXPECT_EQ(config.ObjectMeta.GetName(), "007");
  EXPECT_EQ(
      toYamlText(config),
      "metadata:\n  creationTimestamp: \"2021-01-02T03:04:05Z\"\n  name: \"007\"\n  ownerReferences:\n"
      "  - apiVersion: v1\n    controller: true\n    kind: Secret\n    name: s\n    uid: u\n  uid: abc\n"
      "spec:\n  certificateAuthorityData: null\n  internalServer: \"\"\n  name: \"\"\n  server: \"\"\n"
      "status: {}\n");
}

TEST(ClientConfigCodec, ApiVersionIsMatchedIgnoringCase) {
  // The list under kind would not fit a text field, but decoding the version must succeed all the
  // same, since nothing except the version is checked at this stage.
  auto version = decodeAPIVersion("APIVERSION: authentication.vexa.io/v1alpha1\nkind: [not, checked]\n");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, "authentication.vexa.io/v1alpha1");
  // A document without a version is no error here; the caller gets an empty string and has to
  // handle it.
  auto empty = decodeAPIVersion("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace orvane::config
