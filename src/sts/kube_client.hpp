// The few Kubernetes REST calls the port-forward tunnel needs: reading an
// Endpoints object and building a pod's "portforward" subresource URL, both
// under the core API (v1) of the configured API server.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/url.hpp"

namespace orvane::sts {

// What the tunnel needs to reach the API server.
struct RestConfig {
  std::string host;         // the API server's URL ("https://host:port", maybe with a path prefix)
  std::string caData;       // PEM bundle that verifies the API server
  std::string bearerToken;  // presented as "Authorization: Bearer ..."
};

// A pod named by an endpoint address's target reference.
struct PodReference {
  std::string podNamespace;
  std::string name;
};

class KubeClient {
 public:
  // Fails when the host is not a URL.
  static Result<KubeClient> forConfig(const RestConfig& config, std::shared_ptr<http::Client> http);

  // The pods referenced by the ready addresses of the Endpoints object, in
  // order: addresses whose target reference is absent or of a kind other than
  // "Pod" are skipped, not-ready addresses never considered. Fails with the
  // API server's message (or the transport error) when the read fails.
  Result<std::vector<PodReference>> endpointPods(const std::string& endpointsNamespace,
                                                 const std::string& name) const;

  // The URL of a pod's "portforward" subresource.
  url::URL portForwardUrl(const PodReference& pod) const;

  const url::URL& host() const { return host_; }

 private:
  url::URL resourceUrl(const std::string& path) const;

  url::URL host_;
  std::string bearerToken_;
  std::shared_ptr<http::Client> http_;
};

// Parses an Endpoints object and returns the pods of its ready addresses (see
// KubeClient::endpointPods). Fails when the text is not a JSON object.
Result<std::vector<PodReference>> readyPodsOfEndpoints(std::string_view json);

}  // namespace orvane::sts
