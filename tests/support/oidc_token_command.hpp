// The token command of an OIDC user as kubectl runs it from an exec entry,
// with an ID token the command takes as it is. Shared by the end-to-end
// tests and the start-up benchmark, which is built without the tests: this
// needs nothing but the platform library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::testing {

// An unsigned JWT of `subject` whose "exp" is `expiry` (seconds since the
// Unix epoch). The token command reads an ID token's expiry without checking
// its signature.
std::string unsignedIdToken(const std::string& subject, std::int64_t expiry);

// The arguments after the program of a token command for the OIDC user
// `user` of client "kubectl", with `idToken` and a refresh token; the issuer
// is a loopback port nothing listens on.
std::vector<std::string> oidcTokenArguments(const std::string& idToken, const std::string& user);

}  // namespace orvane::testing
