/*
 * Opens a tunnel to one pod and wraps it as a Connection. A dial lists the pods, picks one,
 * obtains a SPDY session for its URL, then creates an error stream followed by a data stream. A
 * detached thread reads the error stream and passes its outcome to the dial through a shared
 * Handover. The dial waits for that outcome until a deadline; a reported error closes the session,
 * while a clean end or silence hands the data stream and session to a portforwardconn.
 */
#include "sts/port_forward_dialer.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "platform/format.hpp"
#include "platform/random.hpp"
#include "sts/upgrade.hpp"

namespace orvane::sts {

namespace {

// The process's pseudo-random generator, seeded unpredictably on first use
// (from OpenSSL's generator: std::random_device of a static libstdc++ would
// need glibc 2.36's arc4random).
std::uint64_t unpredictableSeed() {
  std::uint64_t seed = 0;
  if (const auto bytes = secureRandom().bytes(sizeof seed)) std::memcpy(&seed, bytes->data(), sizeof seed);
  return seed;
}

// The count must be at least 1, since `count - 1` would wrap around at 0; randomPodEndpoint
// returns before picking from an empty list. The bounds are inclusive, so 3 pods give an index
// from 0 to 2.
std::size_t processPick(std::size_t count) {
  static std::mutex mutex;
  static std::mt19937_64 generator{unpredictableSeed()};
  // Each draw changes the generator's state, and dials may run on several threads.
  std::lock_guard lock(mutex);
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);
}

// Where the error-stream watcher hands its result to the dial.
struct Handover {
  // Guards `error` and `finished`, which the watcher thread writes and the dial reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Error> error;
  bool finished = false;
};

// Reads the error stream to its end and reports what the pod wrote there.
void pollStreamForError(std::shared_ptr<spdy::Stream> errorStream, std::shared_ptr<Handover> handover) {
  std::string message;
  std::optional<Error> report;
  char buffer[1024];
  for (;;) {
    auto n = errorStream->read(buffer);
    if (!n) {
      report = errorf("failed to read from error stream: %v", n.error());
      break;
    }
    // Zero bytes mean the end of the stream. If nothing was collected, `report` stays empty and
    // the dial goes ahead; otherwise the whole text, possibly gathered over several reads, becomes
    // the error.
    if (*n == 0) {
      if (!message.empty()) report = errorf("failed to connect to the remote port: %s", message);
      break;
    }
    message.append(buffer, *n);
  }
  // Both fields change under one lock, so the dial cannot see `finished` set without the error
  // that goes with it.
  std::lock_guard lock(handover->mutex);
  handover->error = std::move(report);
  handover->finished = true;
  handover->changed.notify_all();
}

}  // namespace

portforwardconn::portforwardconn(std::shared_ptr<spdy::Stream> stream, std::unique_ptr<spdy::Session> c)
    : stream_(std::move(stream)), c_(std::move(c)) {}

// Runs even after an explicit close, so both steps of close() have to tolerate being repeated.
portforwardconn::~portforwardconn() {
  (void)close();
}

Result<std::size_t> portforwardconn::read(std::span<char> into) {
  return stream_->read(into);
}

Result<void> portforwardconn::write(std::string_view data) {
  return stream_->write(data);
}

Result<void> portforwardconn::close() {
  (void)stream_->closeWrite();
  // The session goes last because the data stream runs over it: ending it first would leave no
  // connection on which to signal the end of writing.
  c_->close();
  return ok();
}

Result<PortForwardDialer> PortForwardDialerForConfig(const RestConfig& config,
                                                     const std::string& deploymentNamespace,
                                                     const std::string& deploymentName, std::uint32_t port,
                                                     RandomSource& random,
                                                     const http::ClientMaker& makeClient) {
  http::ClientOptions options;
  options.trust = http::TrustMode::caBundleOnly;
  options.caBundlePem = config.caData;
  std::shared_ptr<http::Client> http = makeClient(std::move(options));
  TRY_ASSIGN(KubeClient client, KubeClient::forConfig(config, std::move(http)));
  PortForwardDialer dialer;
  dialer.config = config;
  dialer.client = std::make_shared<KubeClient>(std::move(client));
  dialer.proxyEnvironment = http::ProxyEnvironment::fromProcess();
  dialer.port = port;
  dialer.deploymentNamespace = deploymentNamespace;
  dialer.deploymentName = deploymentName;
  dialer.pickIndex = processPick;
  dialer.random = &random;
  return dialer;
}

Result<std::vector<PodReference>> podEndpoint(const PortForwardDialer& dialer) {
  auto pods = dialer.client->endpointPods(dialer.deploymentNamespace, dialer.deploymentName);
  if (!pods) {
    return fail(errorf("failed to obtain an endpoint for deployment %s/%s: %v", dialer.deploymentNamespace,
                       dialer.deploymentName, pods.error()));
  }
  return std::move(*pods);
}

Result<PodReference> randomPodEndpoint(const PortForwardDialer& dialer) {
  // The pods are read anew for each pick, so a later dial sees pods that have come or gone since.
  TRY_ASSIGN(const std::vector<PodReference> pods, podEndpoint(dialer));
  if (pods.empty()) return fail("no endpoints found");
  // A dialer that was not built by PortForwardDialerForConfig may have no picker set.
  const auto pick = dialer.pickIndex ? dialer.pickIndex : processPick;
  return pods[pick(pods.size())];
}

SpdyDialer dialerForQenPod(const PortForwardDialer& dialer, const url::URL& url) {
  // The settings are captured by value, so the returned function does not depend on `dialer`
  // staying alive. `random` is copied only as a pointer, and its target must still exist when the
  // function runs.
  return [config = dialer.config, proxyEnvironment = dialer.proxyEnvironment, options = dialer.sessionOptions,
          random = dialer.random,
          url](const std::vector<std::string>&) -> Result<std::unique_ptr<spdy::Session>> {
    if (random == nullptr) return fail("the port-forward dialer has no random source");
    TRY_ASSIGN(const std::optional<url::URL> proxy, http::proxyFor(proxyEnvironment, url));
    return dialPortForward(UpgradeTarget{url, config.bearerToken, config.caData, proxy}, *random, options);
  };
}

Result<std::unique_ptr<portforwardconn>> dialContextWithDialer(
    const PortForwardDialer& dialer, const std::function<SpdyDialer(const url::URL&)>& factory) {
  TRY_ASSIGN(const PodReference pod, randomPodEndpoint(dialer));
  const url::URL url = dialer.client->portForwardUrl(pod);
  auto connection = factory(url)({kPortForwardProtocol});
  if (!connection) {
    return fail(errorf("failed to open a connection to the port forwarding endpoint on the pod (%s): %v",
                       pod.name, connection.error()));
  }
  std::unique_ptr<spdy::Session> session = std::move(*connection);
  const std::string port = std::to_string(dialer.port);

  auto errorStream = session->createStream({{"port", port}, {"requestID", "1"}, {"streamType", "error"}});
  if (!errorStream) {
    session->close();
    return fail(errorf("failed to create error stream: %v", errorStream.error()));
  }
  // The client never writes to the error stream.
  (void)(*errorStream)->closeWrite();

  // Shared ownership lets the watcher write its report even when the dial has already returned and
  // dropped its own reference.
  auto handover = std::make_shared<Handover>();
  // The clock starts before the data stream is created, so that time counts towards the window:
  // with the default 1000 ms, a creation taking 300 ms leaves at most 700 ms of waiting.
  const auto deadline = std::chrono::steady_clock::now() + dialer.errorWatchWindow;
  // Detached: a report after the dial returned is dropped, and the watcher ends
  // with the error stream, at the latest when the connection is closed.
  std::thread(pollStreamForError, *errorStream, handover).detach();

  // The same port and requestID tie this stream to the error stream as one forwarded connection.
  auto dataStream = session->createStream({{"port", port}, {"requestID", "1"}, {"streamType", "data"}});
  if (!dataStream) {
    session->close();
    return fail(errorf("failed to create data stream: %v", dataStream.error()));
  }

  std::optional<Error> refused;
  {
    std::unique_lock lock(handover->mutex);
    // The predicate covers a report that came before the wait began, as well as spurious wakeups.
    // An error stream that ends early cuts the wait short; one that stays open costs the full
    // window, after which the dial counts as successful.
    handover->changed.wait_until(lock, deadline, [&] { return handover->finished; });
    if (handover->finished) refused = handover->error;
  }
  if (refused) {
    (*dataStream)->reset();
    session->close();
    return fail(*refused);
  }
  // The connection takes the session along with the stream, so the tunnel lives until the
  // connection is closed or destroyed.
  return std::make_unique<portforwardconn>(std::move(*dataStream), std::move(session));
}

Result<std::unique_ptr<portforwardconn>> PortForwardDialer::DialContext(const std::string&,
                                                                        const std::string&) const {
  // Capturing `this` is enough because the factory is used only while this call runs.
  return dialContextWithDialer(*this, [this](const url::URL& url) { return dialerForQenPod(*this, url); });
}

}  // namespace orvane::sts
