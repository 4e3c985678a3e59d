/*
 * Turns a REST configuration into API requests and pod URLs. KubeClient::forConfig parses the host
 * once, and resourceUrl derives from it both the address of the Endpoints read and the
 * port-forward URL. A successful read goes through readyPodsOfEndpoints, where missing or mistyped
 * lists count as empty, so only a body that is not a JSON object fails.
 */
#include "sts/kube_client.hpp"

#include <nlohmann/json.hpp>

#include "platform/format.hpp"
#include "platform/server_text.hpp"

namespace orvane::sts {

namespace {

std::string textMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

const nlohmann::json& arrayMember(const nlohmann::json& object, const char* key) {
  // Static because a reference is returned: the fallback has to outlive the call. Otherwise the
  // result points into `object`, which the caller must keep alive while iterating.
  static const nlohmann::json kEmpty = nlohmann::json::array();
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

Result<std::vector<PodReference>> readyPodsOfEndpoints(std::string_view json) {
  // With exceptions turned off, a syntax error yields a discarded value instead of a throw, hence
  // the is_discarded test.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("invalid Endpoints object: not a JSON object");
  std::vector<PodReference> pods;
  for (const auto& subset : arrayMember(doc, "subsets")) {
    for (const auto& address : arrayMember(subset, "addresses")) {
      if (!address.is_object()) continue;
      const auto ref = address.find("targetRef");
      if (ref == address.end() || !ref->is_object()) continue;
      if (textMember(*ref, "kind") != "Pod") continue;
      pods.push_back({textMember(*ref, "namespace"), textMember(*ref, "name")});
    }
  }
  return pods;
}

Result<KubeClient> KubeClient::forConfig(const RestConfig& config, std::shared_ptr<http::Client> http) {
  // A bare host:port means HTTPS, as with kubectl.
  const std::string text =
      config.host.find("://") == std::string::npos ? "https://" + config.host : config.host;
  TRY_ASSIGN(url::URL host, url::parse(text));
  if (host.scheme != "https" && host.scheme != "http") {
    return fail(format("host must be a URL or a host:port pair: %q", config.host));
  }
  if (host.host.empty()) return fail(format("host must be a URL or a host:port pair: %q", config.host));
  KubeClient client;
  client.host_ = std::move(host);
  client.bearerToken_ = config.bearerToken;
  client.http_ = std::move(http);
  return client;
}

url::URL KubeClient::resourceUrl(const std::string& path) const {
  url::URL out = host_;
  // Trailing slashes are dropped because `path` brings its own leading one: a host path of "/k8s/"
  // leads to "/k8s/api/v1/...", and a bare "/" to "/api/v1/...".
  std::string base = out.path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  out.path = base + path;
  // These parts were copied from the configured host and do not belong to the new path.
  out.rawPath.clear();
  out.rawQuery.clear();
  out.fragment.clear();
  return out;
}

Result<std::vector<PodReference>> KubeClient::endpointPods(const std::string& endpointsNamespace,
                                                           const std::string& name) const {
  http::Request request;
  request.method = "GET";
  request.url = resourceUrl("/api/v1/namespaces/" + endpointsNamespace + "/endpoints/" + name).toString();
  request.headers.add("Accept", "application/json");
  if (!bearerToken_.empty()) request.headers.add("Authorization", "Bearer " + bearerToken_);
  TRY_ASSIGN(const http::Response response, http_->send(request));
  if (response.statusCode != 200) {
    // The API server explains refusals in a Status object.
    nlohmann::json status = nlohmann::json::parse(response.body, nullptr, false);
    // A body that is not JSON, or has no text under "message", gives an empty string here, and the
    // error then falls back to the HTTP status.
    const std::string message = status.is_discarded() ? "" : textMember(status, "message");
    if (!message.empty()) return fail(serverText(message));
    return fail(format("the server responded with the status %q", response.status));
  }
  return readyPodsOfEndpoints(response.body);
}

url::URL KubeClient::portForwardUrl(const PodReference& pod) const {
  return resourceUrl("/api/v1/namespaces/" + pod.podNamespace + "/pods/" + pod.name + "/portforward");
}

}  // namespace orvane::sts
