// The ExecCredential document that kubectl reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "credentials/exec_credential.hpp"

namespace orvane::credentials {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

TEST(ExecCredential, CompactDocumentWithKeysInOrder) {
  ExecCredentialStatus status;
  // 1767225600 seconds after the epoch is 2026-01-01T00:00:00Z, the text expected below.
  status.expirationTimestamp = sys_seconds(seconds(1767225600));
  status.token = "tok";
  // The whole text is compared because a parsed comparison would miss a change of key order or
  // added whitespace.
  EXPECT_EQ(
      encodeExecCredential(status),
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)"
      R"("spec":{"interactive":false},"status":{"expirationTimestamp":"2026-01-01T00:00:00Z","token":"tok"}})");

  // An unknown expiry must drop its key altogether, not write null or an epoch date.
  status.expirationTimestamp.reset();
  const std::string withoutExpiry = encodeExecCredential(status);
  EXPECT_EQ(withoutExpiry.find("expirationTimestamp"), std::string::npos);
  EXPECT_EQ(withoutExpiry.back(), '}');
  // The match runs through both closing braces, so the token is the only key left in the status.
  EXPECT_NE(withoutExpiry.find(R"("status":{"token":"tok"}})"), std::string::npos) << withoutExpiry;
}

TEST(ExecCredential, TokensAreEscapedAsJsonThatParsesBack) {
  const std::vector<std::string> tokens = {
      "a\"b\\c", "line\nbreak\ttab", "<script>&", "\x01\x1f", "caf\xc3\xa9", "\xe2\x80\xa8 separator",
  };
  for (const auto& token : tokens) {
    SCOPED_TRACE(token);
    ExecCredentialStatus status;
    status.token = token;
    const std::string document = encodeExecCredential(status);
    // With exceptions turned off, a malformed document comes back as a discarded value, which the
    // next check reports together with the text.
    const auto parsed = nlohmann::json::parse(document, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << document;
    EXPECT_EQ(parsed["status"]["token"], token);
    // Parsing gives the same token whether or not '<' was escaped, so only the raw text can show
    // it.
    EXPECT_EQ(document.find('<'), std::string::npos);
    EXPECT_EQ(document.find('\n'), std::string::npos);
  }
  // Invalid UTF-8 becomes U+FFFD, as Go's encoder writes it, rather than failing.
  ExecCredentialStatus status;
  status.token = "bad\xff";
  const auto parsed = nlohmann::json::parse(encodeExecCredential(status), nullptr, false);
  ASSERT_FALSE(parsed.is_discarded());
  EXPECT_EQ(parsed["status"]["token"], "bad\xef\xbf\xbd");
}

}  // namespace
}  // namespace orvane::credentials
