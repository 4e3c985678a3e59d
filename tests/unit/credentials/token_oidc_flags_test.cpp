// The OIDC token flags and the expiry of the tokens they carry.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "credentials/oidc_token.hpp"
#include "unit/credentials/token_test_support.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;
using testing::jwtWithClaims;
using testing::MemoryFlags;

// AddOIDCFlags has to run first: MemoryFlags::set goes through map::at, which throws for a name
// not yet defined. The six values set here are just the ones whose absence is an error;
// access-token, its expiry, the certificate data and the kubeconfig path keep their defaults.
MemoryFlags completeFlags() {
  MemoryFlags flags;
  AddOIDCFlags(flags);
  flags.set("id-token", "id");
  flags.set("refresh-token", "refresh");
  flags.set("client-id", "client");
  flags.set("client-secret", "secret");
  flags.set("idp-issuer-url", "https://issuer.example");
  flags.set("user", "alice");
  return flags;
}

TEST(OIDCTokenFlags, DefinedInOrderWithTheirTypes) {
  MemoryFlags flags;
  AddOIDCFlags(flags);
  std::vector<std::string> names;
  for (const auto& definition : flags.definitions()) {
    names.push_back(definition.name);
    // The expiry is the one numeric flag; the comparison demands isInt64 for it and forbids it for
    // the others.
    EXPECT_EQ(definition.isInt64, definition.name == "access-token-expiry") << definition.name;
  }
  // MemoryFlags keeps definitions in a vector, so this compares the order of the AddOIDCFlags
  // calls as well as the names.
  EXPECT_EQ(names, (std::vector<std::string>{"id-token", "access-token", "access-token-expiry",
                                             "refresh-token", "client-id", "client-secret", "idp-issuer-url",
                                             "idp-certificate-authority-data", "kubeconfig-path", "user"}));
}

TEST(OIDCTokenFlags, FirstMissingRequiredFlagIsNamed) {
  struct Case {
    std::vector<std::string> cleared;
    std::string want;
  };
  // Where two flags are cleared, the expected message names the one checked first: with id-token
  // and user both empty, id-token is reported. Reordering the checks in parseOIDCTokenFlags would
  // therefore change these messages.
  const std::vector<Case> cases = {
      {{"id-token", "user"}, R"(required "id-token" flag not specified)"},
      {{"refresh-token", "client-id"}, R"(required "refresh-token" flag not specified)"},
      {{"client-id"}, R"(required "client-id" flag not specified)"},
      {{"client-secret", "idp-issuer-url"}, R"(required "client-secret" flag not specified)"},
      {{"idp-issuer-url"}, R"(required "idp-issuer-url" flag not specified)"},
      {{"user"}, R"(required "user" flag not specified)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    MemoryFlags flags = completeFlags();
    // The flag stays defined but holds an empty string, which counts as not specified.
    for (const auto& name : c.cleared) flags.set(name, "");
    const auto parsed = parseOIDCTokenFlags(flags);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.want);
  }
}

// The exec entry passes the secrets in variables so that they stay out of the
// process list; entries written earlier pass them as flags, which still win.
TEST(OIDCTokenFlags, SecretsComeFromTheirVariablesWhenTheFlagIsNotGiven) {
  const std::map<std::string, std::string> variables = {{"ORVANE_ID_TOKEN", "id-variable"},
                                                        {"ORVANE_REFRESH_TOKEN", "refresh-variable"},
                                                        {"ORVANE_ACCESS_TOKEN", "access-variable"},
                                                        {"ORVANE_CLIENT_SECRET", "secret-variable"}};
  // The map is captured by reference, so it has to outlive the lookup. A name that is absent
  // yields nullopt, which is distinct from a variable set to an empty string.
  const VariableLookup lookup = [&variables](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  MemoryFlags flags = completeFlags();
  // The access token needs no clearing because completeFlags never sets it, so all four secrets
  // are now left to the lookup.
  for (const char* name : {"id-token", "refresh-token", "client-secret"}) flags.set(name, "");
  auto parsed = parseOIDCTokenFlags(flags, lookup);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->idToken, "id-variable");
  EXPECT_EQ(parsed->refreshToken, "refresh-variable");
  EXPECT_EQ(parsed->accessToken, "access-variable");
  EXPECT_EQ(parsed->clientSecret, "secret-variable");
  EXPECT_EQ(parsed->clientID, "client") << "only the secrets have variables";

  // Starting again from the complete set and adding an access token gives each secret both a flag
  // and a variable, and the flag value has to come out in all four.
  flags = completeFlags();
  flags.set("access-token", "access");
  parsed = parseOIDCTokenFlags(flags, lookup);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->idToken, "id");
  EXPECT_EQ(parsed->refreshToken, "refresh");
  EXPECT_EQ(parsed->accessToken, "access");
  EXPECT_EQ(parsed->clientSecret, "secret");

  flags.set("client-secret", "");
  // This lookup finds nothing, so the empty client secret has no source left. The error names the
  // flag, not the variable that could have supplied it.
  const auto missing = parseOIDCTokenFlags(flags, [](std::string_view) { return std::nullopt; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(required "client-secret" flag not specified)");
}

TEST(OIDCTokenFlags, ReadsEveryFlagAndTheComboMode) {
  MemoryFlags flags = completeFlags();
  flags.set("idp-certificate-authority-data", "Q0E=");
  flags.set("kubeconfig-path", "/tmp/config");
  auto parsed = parseOIDCTokenFlags(flags);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // No access token has been given so far, so the settings describe an ID token alone.
  EXPECT_FALSE(parsed->useComboToken());
  EXPECT_FALSE(parsed->accessTokenExpiryTime.has_value()) << "0 means no known expiry";
  EXPECT_EQ(parsed->clientSecret, "secret");
  EXPECT_EQ(parsed->issuerURI, "https://issuer.example");
  EXPECT_EQ(parsed->idpCertificate, "Q0E=");
  EXPECT_EQ(parsed->kubeConfigPath, "/tmp/config");

  // The same flags are parsed again with just the access token and its expiry added; the pair
  // turns useComboToken() on and gives the expiry a value.
  flags.set("access-token", "access");
  flags.setNumber("access-token-expiry", 1767225600);
  parsed = parseOIDCTokenFlags(flags);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->useComboToken());
  EXPECT_EQ(parsed->accessTokenExpiryTime, sys_seconds(seconds(1767225600)));
}

TEST(IDTokenExpiry, ReadsExpClaim) {
  const std::string token = jwtWithClaims({{"exp", 1767225600}});
  struct Case {
    std::string name;
    std::string idToken;
    std::int64_t want;
  };
  // Surrounding quotes are removed however often they were added. Fractions are truncated, not
  // floored: -5.7 gives -5, where flooring would give -6. An exp of 0 is a valid time and must not
  // be taken for a missing claim.
  const std::vector<Case> cases = {
      {"plain", token, 1767225600},
      {"quoted", "\"" + token + "\"", 1767225600},
      {"quoted twice", "\"\"" + token + "\"\"", 1767225600},
      {"fraction cut toward zero", jwtWithClaims({{"exp", 1767225600.9}}), 1767225600},
      {"negative fraction cut toward zero", jwtWithClaims({{"exp", -5.7}}), -5},
      {"epoch itself", jwtWithClaims({{"exp", 0}}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expiry = expirationFromIDToken(c.idToken);
    ASSERT_TRUE(expiry.has_value()) << expiry.error().message();
    EXPECT_EQ(expiry->time_since_epoch().count(), c.want);
  }
}

TEST(IDTokenExpiry, FailuresNameTheProblemButNeverTheToken) {
  struct Case {
    std::string name;
    std::string idToken;
    std::string want;
  };
  // The type names in the messages follow Go's spelling, such as <nil> and []interface {}. A
  // missing claim and a null one give the same text. The last two rows fail before any claim is
  // read: one has two segments instead of three, the other has three but with a '!' that base64url
  // does not allow.
  const std::vector<Case> cases = {
      {"no exp", jwtWithClaims({{"sub", "alice"}}), "unknown type for key 'exp' in ID Token <nil>"},
      {"null exp", jwtWithClaims({{"exp", nullptr}}), "unknown type for key 'exp' in ID Token <nil>"},
      {"text exp", jwtWithClaims({{"exp", "1767225600"}}), "unknown type for key 'exp' in ID Token string"},
      {"bool exp", jwtWithClaims({{"exp", true}}), "unknown type for key 'exp' in ID Token bool"},
      {"list exp", jwtWithClaims({{"exp", {1, 2}}}), "unknown type for key 'exp' in ID Token []interface {}"},
      {"two segments", "secretheader.secretclaims", "parsing of ID token failed: "},
      {"claims not base64", "eyJhbGciOiJSUzI1NiJ9.secret!claims.c2ln", "parsing of ID token failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expiry = expirationFromIDToken(c.idToken);
    ASSERT_FALSE(expiry.has_value());
    // Only the beginning is compared, since the parsing failures go on with a detail that is not
    // fixed here.
    EXPECT_EQ(expiry.error().message().substr(0, c.want.size()), c.want);
    // The malformed tokens carry the word "secret" in their segments, so an error that quoted any
    // such part of its input would be caught here.
    EXPECT_EQ(expiry.error().message().find("secret"), std::string::npos) << expiry.error().message();
  }
}

TEST(EarlierTime, KnownTimeWinsOverUnknown) {
  const OptionalTime early = sys_seconds(seconds(100));
  const OptionalTime late = sys_seconds(seconds(200));
  const OptionalTime epoch = sys_seconds(seconds(0));
  struct Case {
    std::string name;
    OptionalTime a, b, want;
  };
  // An unknown time never wins against a known one, in either position. The epoch row keeps
  // "unknown" tied to an empty optional: if zero seconds counted as unknown, EarlierTime would
  // return 200 instead of 0.
  const std::vector<Case> cases = {
      {"a earlier", early, late, early},
      {"b earlier", late, early, early},
      {"a unknown", std::nullopt, late, late},
      {"b unknown", early, std::nullopt, early},
      {"both unknown", std::nullopt, std::nullopt, std::nullopt},
      {"the epoch is a known time", epoch, late, epoch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Optionals compare equal when both are empty, so the row with two unknown times needs no
    // branch of its own.
    EXPECT_EQ(EarlierTime(c.a, c.b), c.want);
  }
}

TEST(ExecCredentialExpiry, AccessTokenExpiryCountsOnlyWhenKnown) {
  const std::string idToken = jwtWithClaims({{"exp", 1000}});
  struct Case {
    std::string name;
    OptionalTime accessExpiry;
    std::int64_t want;
  };
  // The ID token expires at 1000 in each row. The result is the earlier of the two times: 400
  // against 1000 gives 400, 4000 against 1000 gives 1000, and without an access expiry the ID
  // token's own time stands.
  const std::vector<Case> cases = {
      {"no access expiry", std::nullopt, 1000},
      {"earlier access expiry", sys_seconds(seconds(400)), 400},
      {"later access expiry", sys_seconds(seconds(4000)), 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expiry = execCredentialStatusExp(idToken, c.accessExpiry);
    ASSERT_TRUE(expiry.has_value()) << expiry.error().message();
    EXPECT_EQ(expiry->time_since_epoch().count(), c.want);
  }
  // A token without exp is an error and not an unknown expiry. The message from
  // expirationFromIDToken is kept whole behind a prefix that says what was being looked for.
  const auto missing = execCredentialStatusExp(jwtWithClaims({{"sub", "x"}}), std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "expiry time not found in ID Token: unknown type for key 'exp' in ID Token <nil>");
}

}  // namespace
}  // namespace orvane::credentials
