// The port-forward tunnel dialer: opens a byte stream to a port of a randomly
// chosen pod behind an Endpoints object, through the API server's
// "portforward" subresource, and hands it out as a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/proxy_environment.hpp"
#include "platform/random.hpp"
#include "platform/url.hpp"
#include "sts/connection.hpp"
#include "sts/kube_client.hpp"
#include "sts/spdy/session.hpp"

namespace orvane::sts {

// Opens an upgraded SPDY connection offering the given subprotocols.
using SpdyDialer =
    std::function<Result<std::unique_ptr<spdy::Session>>(const std::vector<std::string>& protocols)>;

// The connection a successful dial hands out: reads and writes go to the
// port-forward data stream; closing closes the data stream, then the SPDY
// connection, and always succeeds.
class portforwardconn : public Connection {
 public:
  portforwardconn(std::shared_ptr<spdy::Stream> stream, std::unique_ptr<spdy::Session> c);
  ~portforwardconn() override;

  Result<std::size_t> read(std::span<char> into) override;
  Result<void> write(std::string_view data) override;
  Result<void> close() override;

  // Network addresses: none.
  std::string localAddress() const { return ""; }
  std::string remoteAddress() const { return ""; }
  // Deadlines are not honoured; these succeed and do nothing.
  Result<void> setDeadline(std::chrono::system_clock::time_point) { return ok(); }
  Result<void> setReadDeadline(std::chrono::system_clock::time_point) { return ok(); }
  Result<void> setWriteDeadline(std::chrono::system_clock::time_point) { return ok(); }

  // The data stream's own operations.
  const spdy::HeaderList& headers() const { return stream_->headers(); }
  std::uint32_t identifier() const { return stream_->id(); }
  void reset() { stream_->reset(); }

 private:
  std::shared_ptr<spdy::Stream> stream_;
  std::unique_ptr<spdy::Session> c_;
};

// Made once per token exchange; immutable afterwards.
struct PortForwardDialer {
  RestConfig config;
  std::shared_ptr<KubeClient> client;
  // The transport's proxy settings (the environment's, as for any REST call).
  http::ProxyEnvironment proxyEnvironment;
  std::uint32_t port = 0;
  std::string deploymentNamespace;
  std::string deploymentName;
  // How long a dial watches the error stream before handing the connection out.
  std::chrono::milliseconds errorWatchWindow{1000};
  spdy::SessionOptions sessionOptions;
  // Picks an index below the count; the process's pseudo-random generator by default.
  std::function<std::size_t(std::size_t)> pickIndex;
  // The secure random source of the WebSocket tunnel's key and masks.
  RandomSource* random = nullptr;

  // Opens a fresh tunnel to a freshly chosen pod at `port`; network and
  // address are ignored.
  Result<std::unique_ptr<portforwardconn>> DialContext(const std::string& network,
                                                       const std::string& address) const;
};

// Builds the REST client (a client of `makeClient` that trusts only the
// cluster's CA) and the upgrading transport for `config`, whose tunnels draw
// on `random` (which must outlive the dialer). No network traffic happens here.
Result<PortForwardDialer> PortForwardDialerForConfig(const RestConfig& config,
                                                     const std::string& deploymentNamespace,
                                                     const std::string& deploymentName, std::uint32_t port,
                                                     RandomSource& random,
                                                     const http::ClientMaker& makeClient);

// The pods of the dialer's Endpoints object that can be dialed.
Result<std::vector<PodReference>> podEndpoint(const PortForwardDialer& dialer);
// One of the dialer's pods, chosen uniformly at random.
Result<PodReference> randomPodEndpoint(const PortForwardDialer& dialer);

// The dial with a factory of SPDY dialers (dialerForQenPod in production).
Result<std::unique_ptr<portforwardconn>> dialContextWithDialer(
    const PortForwardDialer& dialer, const std::function<SpdyDialer(const url::URL&)>& factory);

// An SPDY dialer that upgrades a POST to `url` with the dialer's TLS settings,
// bearer token and proxy (WebSocket tunnel when the SPDY upgrade is refused).
SpdyDialer dialerForQenPod(const PortForwardDialer& dialer, const url::URL& url);

}  // namespace orvane::sts
