/*
 * Trades a caller's credential for a cluster token by POSTing JSON over HTTPS through a tunnel
 * connection. The HTTPS client needs a socket, so each connection that `dial` opens is joined to a
 * socket pair: the client gets one end, and a Pump copies between the other end and the tunnel on
 * two threads. A watchdog thread stops the Pump when the time limit passes, which cuts the request
 * off. The status and body of the answer then decide between a token and an error.
 */
#include "sts/sts_token.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/format.hpp"
#include "platform/record_codec.hpp"
#include "platform/server_text.hpp"
#include "sts/port_forward_dialer.hpp"

namespace orvane::sts {

namespace {

constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:token-exchange";
constexpr const char* kRequestedTokenType = "urn:ietf:params:oauth:token-type:access_token";

// How the token service's answers are read: unknown keys ignored, type
// errors in the words of older Go releases.
const record_codec::Dialect kAnswers{
    .place = [](std::string_view record, std::string_view path, std::string_view target, bool) {
      // With no path the message names the record alone; otherwise record "R", path "expiresIn"
      // and target "T" give "R.expiresIn of type T".
      if (path.empty()) return std::string(record);
      return format("%s.%s of type %s", record, path, target);
    }};

// Joins the two ends of a socket pair's far side to a tunnel connection: what
// the HTTPS client writes goes into the tunnel and what the tunnel delivers
// comes back out.
class Pump {
 public:
  Pump(std::shared_ptr<Connection> conn, int fd) : conn_(std::move(conn)), fd_(fd) {
    // The threads start in the body, once all members exist: they use mutex_ and error_, which are
    // declared after up_ and down_ and would not yet be constructed if the initializer list
    // started them.
    up_ = std::thread([this] { carryUp(); });
    down_ = std::thread([this] { carryDown(); });
  }
  ~Pump() { stop(); }

  // Ends the tunnel and both directions, and waits for them.
  void stop() {
    // The flag lets the watchdog, the normal cleanup and the destructor all call stop(): the joins
    // and the close happen once, and a caller that comes meanwhile waits for the first to finish.
    // Neither pump thread may call it, as it would join itself.
    std::call_once(stopped_, [this] {
      // The client's side first, so nothing the tunnel still delivers reaches it.
      ::shutdown(fd_, SHUT_RDWR);
      (void)conn_->close();
      // Both threads must have ended before fd_ is closed, or one could go on using a descriptor
      // number that the process has since reused.
      up_.join();
      down_.join();
      ::close(fd_);
    });
  }

  std::optional<Error> tunnelError() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  void record(Error err) {
    std::lock_guard lock(mutex_);
    // The first error is kept because a failure in one direction tends to bring down the other,
    // whose error would hide the cause.
    if (!error_) error_ = std::move(err);
  }

  void carryUp() {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // The client closing its end, or stop() shutting the socket down, shows here as 0. Nothing
      // is recorded, since the tunnel itself did not fail.
      if (n <= 0) return;
      if (auto written = conn_->write(std::string_view(buffer, static_cast<std::size_t>(n))); !written) {
        // Recorded before the shutdown, because the shutdown wakes the client, whose failed
        // request leads to tunnelError() being read.
        record(written.error());
        ::shutdown(fd_, SHUT_RDWR);
        return;
      }
    }
  }

  void carryDown() {
    char buffer[16 * 1024];
    for (;;) {
      auto n = conn_->read(buffer);
      if (!n) record(n.error());
      // The client sees a failed read and a normal end alike, as the end of its input; the
      // recorded error is what tells them apart.
      if (!n || *n == 0) {
        ::shutdown(fd_, SHUT_WR);
        return;
      }
      // send may take less than offered: of 16384 bytes read, 10000 accepted leaves 6384 to send
      // from buffer + 10000. MSG_NOSIGNAL turns a closed client end into an error return instead
      // of SIGPIPE.
      for (std::size_t sent = 0; sent < *n;) {
        const ssize_t w = ::send(fd_, buffer + sent, *n - sent, MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += static_cast<std::size_t>(w);
      }
    }
  }

  std::shared_ptr<Connection> conn_;
  int fd_;
  std::thread up_;
  std::thread down_;
  std::once_flag stopped_;
  std::mutex mutex_;
  std::optional<Error> error_;
};

}  // namespace

std::string encodeTokenExchangeRequest(const TokenExchangeRequest& request) {
  nlohmann::ordered_json body;
  body["grantType"] = request.GrantType;
  body["audience"] = request.Audience;
  body["requestedTokenType"] = request.RequestedTokenType;
  body["subjectToken"] = request.SubjectToken;
  body["subjectTokenType"] = request.SubjectTokenType;
  // Invalid UTF-8 becomes U+FFFD rather than an error, as Go's encoder does.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The pointer is unnamed and not read; its type alone picks this table among overloads.
record_codec::Table<TokenExchangeResponse> recordTable(const TokenExchangeResponse*) {
  using R = TokenExchangeResponse;
  using namespace record_codec;
  return {"TokenExchangeResponse",
          {textField("accessToken", &R::AccessToken), textField("issuedTokenType", &R::IssuedTokenType),
           textField("tokenType", &R::TokenType), int32Field("expiresIn", &R::ExpiresIn),
           textField("refreshToken", &R::RefreshToken), textField("error", &R::Error),
           textField("errorDescription", &R::ErrorDescription)}};
}

Result<TokenExchangeResponse> decodeTokenExchangeResponse(std::string_view body) {
  return record_codec::decode<TokenExchangeResponse>(body, kAnswers);
}

Result<STSTokenResult> stsTokenFromResponse(const http::Response& response) {
  // Checked before decoding, so whatever body comes with a 404 cannot turn the result into a parse
  // error.
  if (response.statusCode == 404) {
    return fail(
        "STS endpoint is not reachable. Please try again or contact the cluster administrator to resolve the "
        "issue");
  }
  auto decoded = decodeTokenExchangeResponse(response.body);
  // Decoding comes before the check for 200, so a 502 with an HTML page is reported as a parse
  // error, not by its status.
  if (!decoded) return fail(errorf("unable to parse STS Token Response: %w", decoded.error()));
  if (response.statusCode == 200) return STSTokenResult{decoded->AccessToken, decoded->ExpiresIn};
  if (decoded->ErrorDescription.empty()) return fail("could not obtain an STS token");
  return fail(format("could not obtain an STS token: %s", serverText(decoded->ErrorDescription)));
}

Result<STSTokenResult> stsTokenUsingDialContext(const STSParams& params, const std::string& url,
                                                const DialFunction& dial, const http::ClientMaker& makeClient,
                                                const ExchangeOptions& options) {
  std::string body;
  try {
    body = encodeTokenExchangeRequest(
        {kGrantType, params.Audience, kRequestedTokenType, params.SubjectToken, params.SubjectTokenType});
  } catch (const std::exception& e) {
    return fail(errorf("failed to marshal STS Token Request to JSON: %w", Error(e.what())));
  }
  // Fails here, before `dial` has opened any tunnel.
  if (params.CACert.empty()) {
    return fail("certificateAuthorityData is not provided for the cluster in the login configuration file");
  }

  // Guards done, timedOut and pump, which the watchdog and openSocket share with this function.
  // Once the watchdog is joined they are read without it.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool timedOut = false;
  std::unique_ptr<Pump> pump;  // under mutex

  http::ClientOptions clientOptions;
  clientOptions.trust = http::TrustMode::caBundleOnly;
  clientOptions.caBundlePem = params.CACert;
  clientOptions.useEnvironmentProxy = false;
  clientOptions.openSocket = [&]() -> Result<int> {
    // Dialling happens before the mutex is taken, so a slow dial does not keep the watchdog from
    // marking the time-out.
    TRY_ASSIGN(std::unique_ptr<Connection> conn, dial());
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      (void)conn->close();
      return fail(format("socketpair: %s", std::strerror(errno)));
    }
    std::lock_guard lock(mutex);
    // The Pump owns fds[1] and closes it in stop(). If the client opens a second socket, the new
    // Pump is built first and the assignment then destroys, and so stops, the previous one.
    pump = std::make_unique<Pump>(std::shared_ptr<Connection>(std::move(conn)), fds[1]);
    // The watchdog fires once. If it did so during the dial it found no pump to stop, so the late
    // one is stopped here.
    if (timedOut) pump->stop();
    return fds[0];
  };
  auto client = makeClient(std::move(clientOptions));

  // The watchdog ends the tunnel when the limit passes, which fails the request.
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    // The predicate covers both a request that finished before this wait began and spurious
    // wake-ups.
    if (!finished.wait_for(lock, options.timeLimit, [&] { return done; })) {
      timedOut = true;
      // stop() joins the pump threads with the outer mutex held; that cannot deadlock because they
      // lock only the Pump's own mutex_.
      if (pump) pump->stop();
    }
  });

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);
  auto response = client->send(request);

  std::optional<Error> tunnelError;
  {
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  }
  watchdog.join();
  if (pump) {
    // Read before stop(), which closes the connection and could make carryDown record an error
    // that had no part in the outcome.
    tunnelError = pump->tunnelError();
    pump->stop();
  }
  // Once the limit has passed, whatever the client made of the cut-off exchange is moot.
  if (timedOut || !response) {
    if (timedOut) {
      return fail(
          errorf("could not obtain an STS token: %w",
                 errorf("no answer from the token service within %d seconds",
                        std::chrono::duration_cast<std::chrono::seconds>(options.timeLimit).count())));
    }
    Error err = tunnelError ? errorf("could not obtain an STS token: %w",
                                     errorf("%v (tunnel: %v)", response.error(), *tunnelError))
                            : errorf("could not obtain an STS token: %w", response.error());
    // Tests response.error() itself, because with a tunnel error err carries it only as %v text.
    if (isError(response.error(), http::ErrUntrustedCertificate())) {
      err = err.withHint(kTokenServiceCertificateHint);
    }
    return fail(err);
  }
  return stsTokenFromResponse(*response);
}

Result<STSTokenResult> STSToken(const STSParams& params, RandomSource& random,
                                const http::ClientMaker& makeClient) {
  const RestConfig config{params.Audience, params.CACert, params.SubjectToken};
  auto dialer =
      PortForwardDialerForConfig(config, kSTSNamespace, kSTSEndpointsName, kSTSPort, random, makeClient);
  if (!dialer) return fail(errorf("STSToken() failed: %v", dialer.error()));
  return stsTokenUsingDialContext(
      params, kSTSTokenURL,
      [&]() -> Result<std::unique_ptr<Connection>> {
        TRY_ASSIGN(auto conn, dialer->DialContext("tcp", "127.0.0.1:15001"));
        return std::unique_ptr<Connection>(std::move(conn));
      },
      makeClient);
}

}  // namespace orvane::sts
