/*
 * Checks how NewQenService treats its login URI and its base64-encoded CA. A malformed URI or
 * undecodable CA must give an exact error and leave the process-wide trust bundle unchanged. A CA
 * that decodes but holds no certificate gets further and fails when it is added to the pool.
 */
#include "identity/qen_service.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "platform/trust_pool.hpp"
#include "support/test_environment.hpp"

namespace orvane::identity {
namespace {

// The service over the tests' environment: the process's shared-trust client.
AuthorizationCodeFlowEnvironment serviceEnvironment() {
  return authorizationCodeFlowEnvironment(orvane::testing::testEnvironment(), std::cout);
}

TEST(NewQenService, RefusesBadLoginURIsAndCAsBeforeTouchingTheTrustPool) {
  // The bundle belongs to the whole process, so the test compares with what it found at the start
  // instead of assuming a particular content.
  const auto before = http::trust_pool::currentBundle();
  struct Case {
    std::string loginURI;
    std::string ca;
    std::string message;
  };
  // In "not base64!" the first illegal character is the blank, at byte 3 counted from zero.
  const std::vector<Case> cases{
      {"qen.example/login", "",
       "unable to parse Qen login URI (qen.example/login): parse \"qen.example/login\": invalid URI for "
       "request"},
      {"https://qen.example", "not base64!",
       "unable to add Qen cluster CA as TLS certificate is not base64 encoded: illegal base64 data at input "
       "byte 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loginURI);
    auto service = NewQenService(c.loginURI, c.ca, serviceEnvironment());
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().message(), c.message);
  }
  EXPECT_EQ(http::trust_pool::currentBundle(), before);

  // A path without scheme or host is accepted, and its query is kept.
  auto service = NewQenService("/qen/login?tenant=1", "", serviceEnvironment());
  ASSERT_TRUE(service) << service.error().message();
  EXPECT_EQ((*service)->LoginURI.toString(), "/qen/login?tenant=1");
  EXPECT_EQ(http::trust_pool::currentBundle(), before) << "an empty CA leaves the trust roots alone";
}

TEST(NewQenService, CAWithoutCertificateFails) {
  auto service =
      NewQenService("https://qen.example", base64::encode("no certificate here"), serviceEnvironment());
  ASSERT_FALSE(service);
  EXPECT_EQ(service.error().message(),
            "unable to add Qen cluster CA cert to system cert pool: could not append Qen-certificate CA "
            "certificate "
            "to certificate pool");
}

}  // namespace
}  // namespace orvane::identity
