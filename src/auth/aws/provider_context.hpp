// What every credential provider works with: the environment, the clock, the
// HTTP clients, the process runner and the region of the session.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "auth/aws/credentials.hpp"
#include "auth/aws/process_runner.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/http_client.hpp"

namespace orvane::aws {

struct ProviderContext {
  Environment env;
  const Clock* clock = nullptr;
  // The client for AWS service calls (STS, the SSO portal); made on first use.
  std::function<http::Client&()> httpClient;
  // The client for the container endpoint and the instance metadata service:
  // no proxy, short connection time-out; made on first use.
  std::function<http::Client&()> metadataClient;
  ProcessRunner* processes = nullptr;
  // The region of the session; the providers' STS calls go there.
  std::string region;
  // Where the steps are logged (which provider answered); may be null.
  Logger* logger = nullptr;
};

// The context for `region` over the process's side effects: the variables of
// this process, and the clock, HTTP client and program runner of
// `environment`; the metadata client is made by the environment's maker on
// first use.
ProviderContext providerContext(const orvane::Environment& environment, std::string region);

// A provider's answer: credentials, or nothing when the provider is not
// configured (the chain then asks the next one), or an error when it is
// configured but failed.
using ProviderResult = Result<std::optional<Credentials>>;

}  // namespace orvane::aws
