#include "auth/aws/provider_context.hpp"

#include <memory>
#include <utility>

namespace orvane::aws {

ProviderContext providerContext(const orvane::Environment& environment, std::string region) {
  ProviderContext context;
  context.env = processEnvironment();
  context.clock = environment.clock;
  context.httpClient = environment.httpClient;
  context.metadataClient = []() -> http::Client& {
    // Off AWS the metadata addresses answer nothing; give up on them quickly.
    static std::unique_ptr<http::Client> client = [] {
      http::ClientOptions options;
      options.useEnvironmentProxy = false;
      options.connectTimeoutSeconds = 1;
      options.maxRedirects = 0;
      return http::makeClient(std::move(options));
    }();
    return *client;
  };
  context.processes = environment.programs;
  context.region = std::move(region);
  context.logger = environment.logger;
  return context;
}

}  // namespace orvane::aws
