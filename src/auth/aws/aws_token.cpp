/*
 * Turns a cluster name and a region into an exec credential: it builds a session, resolves
 * credentials from it and presigns the token with them. Each step's failure ends the call with its
 * own prefix.
 */
#include "auth/aws/aws_token.hpp"

#include <utility>

#include "auth/aws/credential_chain.hpp"
#include "platform/format.hpp"
#include "platform/logger.hpp"

namespace orvane::aws {

Result<credentials::ExecCredentialStatus> AWSExecCredentialStatus(const std::string& clusterName,
                                                                  const std::string& region,
                                                                  ProviderContext context) {
  context.region = region;
  // `context` is moved from here, so the lines below go through `session->context`.
  auto session = makeSession(std::move(context));
  if (!session) return fail(format("unable to create a session: %v", session.error()));
  // Read before the lookup, which may be slow: after a lookup of 5 s, a token timed from `now` has
  // 5 s less left.
  const auto now = session->context.clock->now();
  auto credentials = resolveCredentials(*session);
  if (!credentials) return fail(format("unable to presign STS request: %v", credentials.error()));
  if (session->context.logger != nullptr) {
    session->context.logger->verbosef(kLogSteps, "AWS credentials from %s", credentials->source);
  }
  auto status = presignedTokenStatus(clusterName, region, *credentials, now);
  if (!status) return fail(format("unable to presign STS request: %v", status.error()));
  return status;
}

}  // namespace orvane::aws
