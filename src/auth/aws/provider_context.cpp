#include "auth/aws/provider_context.hpp"

#include <memory>
#include <utility>

namespace orvane::aws {

ProviderContext providerContext(const orvane::Environment& environment, std::string region) {
  ProviderContext context;
  context.env = processEnvironment();
  context.clock = environment.clock;
  context.httpClient = environment.httpClient;
  // Made once per context, on first use, and shared by its copies.
  context.metadataClient = [made = std::make_shared<std::unique_ptr<http::Client>>(),
                            maker = environment.makeHttpClient]() -> http::Client& {
    if (*made == nullptr) {
      // Off AWS the metadata addresses answer nothing; give up on them quickly.
      http::ClientOptions options;
      options.useEnvironmentProxy = false;
      options.connectTimeoutSeconds = 1;
      options.maxRedirects = 0;
      *made = maker(std::move(options));
    }
    return **made;
  };
  context.processes = environment.programs;
  context.region = std::move(region);
  context.logger = environment.logger;
  return context;
}

}  // namespace orvane::aws
