// Known answers published by AWS for Signature Version 4.
#include "auth/aws/sigv4.hpp"

#include <gtest/gtest.h>

#include "auth/aws/credentials.hpp"
#include "platform/crypto.hpp"

namespace orvane::aws {
namespace {

std::chrono::system_clock::time_point at(const char* text) {
  return parseTimestamp(text).value();
}

TEST(SigV4, PresignedUrlMatchesTheDocumentedS3Example) {
  SigningRequest request;
  request.host = "examplebucket.s3.amazonaws.com";
  request.path = "/test.txt";
  request.payloadHash = "UNSIGNED-PAYLOAD";
  const Credentials credentials{
      "AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "", {}, ""};
  const auto url = presignUrl(request, credentials, {"us-east-1", "s3", at("2013-05-24T00:00:00Z")},
                              std::chrono::seconds(86400));
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

// The IAM ListUsers example of the signing documentation, step by step.
TEST(SigV4, HeaderSignatureMatchesTheDocumentedIamExample) {
  SigningRequest request;
  request.host = "iam.amazonaws.com";
  request.query = {{"Version", "2010-05-08"}, {"Action", "ListUsers"}};
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  request.payloadHash = sha256Hex("");
  const Credentials credentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", {}, ""};
  const SigningScope scope{"us-east-1", "iam", at("2015-08-30T12:36:00Z")};

  EXPECT_EQ(crypto::hexEncode(signingKey(credentials.secretAccessKey, "20150830", "us-east-1", "iam")),
            "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
  SigningRequest dated = request;
  dated.headers.emplace_back("X-Amz-Date", "20150830T123600Z");
  EXPECT_EQ(sha256Hex(canonicalRequest(dated)),
            "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59");

  const auto headers = signatureHeaders(request, credentials, scope);
  ASSERT_TRUE(headers) << headers.error().message();
  const Parameters expected = {
      {"X-Amz-Date", "20150830T123600Z"},
      {"Authorization",
       "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
       "SignedHeaders=content-type;host;x-amz-date, "
       "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"}};
  EXPECT_EQ(*headers, expected);
}

TEST(SigV4, SessionTokenIsSignedAndSent) {
  SigningRequest request;
  request.host = "iam.amazonaws.com";
  request.payloadHash = sha256Hex("");
  const SigningScope scope{"us-east-1", "iam", at("2015-08-30T12:36:00Z")};
  const Credentials withToken{"AKIDEXAMPLE", "secret", "token/with+chars=", {}, ""};
  const auto headers = signatureHeaders(request, withToken, scope);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 3u);
  EXPECT_EQ((*headers)[1], (Parameters::value_type{"X-Amz-Security-Token", "token/with+chars="}));
  EXPECT_NE((*headers)[2].second.find("SignedHeaders=host;x-amz-date;x-amz-security-token,"),
            std::string::npos);

  const auto url = presignUrl(request, withToken, scope, std::chrono::seconds(60));
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("&X-Amz-Security-Token=token%2Fwith%2Bchars%3D&"), std::string::npos) << *url;
}

TEST(SigV4, CanonicalFormsEncodeAndSort) {
  struct Case {
    const char* name;
    Parameters query;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"sorted by name", {{"b", "2"}, {"a", "1"}}, "a=1&b=2"},
      {"same name sorted by value", {{"a", "z"}, {"a", "b"}}, "a=b&a=z"},
      {"reserved characters encoded", {{"k y", "a/b+c=d&e~f_g.h-i"}}, "k%20y=a%2Fb%2Bc%3Dd%26e~f_g.h-i"},
      {"upper case sorts before lower", {{"a", "1"}, {"Z", "2"}}, "Z=2&a=1"},
      {"empty value kept", {{"flag", ""}}, "flag="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalQuery(c.query), c.expected);
  }
  EXPECT_EQ(uriEncode("\xc3\xa9 /"), "%C3%A9%20%2F");
}

TEST(SigV4, RejectsWhatCannotBeSigned) {
  SigningRequest request;
  request.host = "sts.us-east-1.amazonaws.com";
  const SigningScope scope{"us-east-1", "sts", at("2024-01-01T00:00:00Z")};
  const Credentials good{"AKID", "secret", "", {}, ""};
  struct Case {
    const char* name;
    Credentials credentials;
    std::chrono::seconds expires;
  };
  const std::vector<Case> cases = {
      {"no access key", {"", "secret", "", {}, ""}, std::chrono::seconds(900)},
      {"no secret", {"AKID", "", "", {}, ""}, std::chrono::seconds(900)},
      {"zero validity", good, std::chrono::seconds(0)},
      {"longer than a week", good, std::chrono::seconds(604801)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(presignUrl(request, c.credentials, scope, c.expires));
  }
  EXPECT_TRUE(presignUrl(request, good, scope, std::chrono::seconds(604800)));
}

}  // namespace
}  // namespace orvane::aws
