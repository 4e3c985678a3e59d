// HTTP client on libcurl. Requests and answers are plain values.
//
// The process-wide default client (defaultHttpClient) trusts the system's roots
// (or those SSL_CERT_FILE and SSL_CERT_DIR name instead) plus every certificate
// added with TrustPool::addPem, takes proxies from the
// environment as Go programs such as kubectl do (HTTPS_PROXY, HTTP_PROXY,
// NO_PROXY, either case; loopback hosts are never proxied), follows redirects as
// Go's client does, and has connection and TLS-handshake limits, a limit for a
// stalled transfer and an overall deadline for each request (see
// ClientOptions). A client keeps its connections open between requests, so
// that requests to one host (a discovery document, then its token endpoint)
// share one.
//
// Every request is logged in one place, here, on the client's logger: at
// verbosity 1 its method, URL (query values and passwords left out), status
// and duration; at 4 also the header fields, with credentials shown as
// REDACTED. Bodies never are. When the logger announces waits, a request
// still unanswered after kAnnounceWaitAfter says so once on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvane {
class Logger;
}  // namespace orvane

namespace orvane::http {

// How long a request may keep the person at the terminal waiting before it
// says what it waits for ("waiting for HOST ...", once per request).
inline constexpr std::chrono::seconds kAnnounceWaitAfter{3};

// How long one request (its redirects included) may take as a whole unless
// ClientOptions says otherwise. No request of ours waits for a person, so a
// server that needs longer is broken or hostile, such as one that sends a few
// bytes a second of a large answer.
inline constexpr std::chrono::milliseconds kDefaultRequestDeadline{60'000};

// Header fields in the order given or received; names compare ignoring case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void set(const std::string& name, std::string value);
  // The first value of the field, or nothing.
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  int statusCode = 0;
  // Code and reason, as Go prints it: "400 Bad Request".
  std::string status;
  Headers headers;
  std::string body;
  // The URL of the last request after redirects.
  std::string url;
};

// How a client decides which servers to trust.
enum class TrustMode {
  // The process-wide pool: system roots (or those SSL_CERT_FILE and
  // SSL_CERT_DIR name instead) plus certificates added at run time.
  sharedPool,
  // Only the CA bundle given in ClientOptions::caBundlePem.
  caBundleOnly,
  // No certificate verification at all (the user's explicit insecure switch).
  insecure,
};

// Opens the connection for a request instead of a TCP connect: returns a
// connected stream socket descriptor the client takes ownership of. Its error
// is returned (as the cause) when the request fails because of it.
using OpenSocketFunction = std::function<Result<int>()>;

struct ClientOptions {
  TrustMode trust = TrustMode::sharedPool;
  std::string caBundlePem;  // with TrustMode::caBundleOnly
  // Take proxies from the environment (never with TrustMode::insecure or openSocket).
  bool useEnvironmentProxy = true;
  // Called once per request (each redirect too) for its connection; such
  // requests use HTTP/1.1 and no proxy. Empty: connect to the URL's host.
  OpenSocketFunction openSocket;
  // Verify the server's certificate against this name instead of the URL's
  // host; the connection still goes to the URL's host, and the Host field names it.
  std::optional<std::string> expectedServerName;
  // Limit for the TCP connect and TLS handshake together.
  long connectTimeoutSeconds = 30;
  // Limit for a whole request from the first connection to the last byte of
  // the last answer, redirects included; a request still running then fails
  // with "HOST did not answer in full within the request deadline of N
  // seconds; giving up". Zero or less: no overall limit (only for a request
  // that waits for a person).
  std::chrono::milliseconds requestDeadline = kDefaultRequestDeadline;
  // The largest answer body read, in bytes; a larger one fails the request
  // with "answer larger than the limit of N bytes". Documents, key sets and
  // token answers are a few KiB.
  std::size_t maxAnswerBytes = 4 * 1024 * 1024;
  // A transfer that stays below 1 byte per second for this long fails
  // ("HOST sent less than 1 byte per second for N seconds"): a server that
  // accepted the connection and then stalls; it fails sooner than
  // requestDeadline with a message that says so.
  long stallSeconds = 30;
  // The number of requests after which a further redirect fails, as Go's
  // client: with 10, nine redirects are followed and the tenth fails with
  // `Get "LOCATION": stopped after 10 redirects`.
  int maxRedirects = 10;
  // Where requests are logged and waits announced; nullptr: the process logger.
  Logger* logger = nullptr;
};

// A client may be used from several threads at once; each request then has
// a connection of its own.
class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and reads the whole answer, following redirects as Go's
  // client does (301/302/303 turn into GET without a body unless HEAD; 307/308
  // keep method and body; Authorization and Cookie fields only go to the first
  // host and its subdomains). Any status is a success here; an error means no
  // answer was received (connection, TLS, too many redirects) and reads like
  // Go's: `Get "URL": REASON`, with any password in the URL shown as "***".
  virtual Result<Response> send(const Request& request) = 0;
};

// Distinguished causes of a failed request (test with isError). Both come
// with a hint for the user.
// The server could not be reached: its name did not resolve, the connection
// was refused, or connecting timed out.
const Error& ErrUnreachable();
// The server's certificate did not verify against the trusted authorities
// (or does not name the server).
const Error& ErrUntrustedCertificate();

// A new libcurl client with the given options.
std::unique_ptr<Client> makeClient(ClientOptions options);

// Makes a client with trust or transport of its own; code below the
// composition root is handed one (Environment::makeHttpClient) instead of
// calling makeClient.
using ClientMaker = std::function<std::unique_ptr<Client>(ClientOptions options)>;

// The process's default client (TrustMode::sharedPool, environment proxies).
Client& defaultHttpClient();

// The process-wide pool of trusted roots that the default client uses.
namespace trust_pool {
// Adds every PEM certificate in `pem` to the pool, seeding it with the
// system's roots on first use. Returns how many certificates were added;
// an error only when the system's roots cannot be loaded.
Result<int> addPem(std::string_view pem);
}  // namespace trust_pool

// A URL as logs may show it: every query value and any password replaced,
// no fragment ("https://h/cb?code=REDACTED&state=REDACTED").
std::string redactedURL(std::string_view url);

// The reason text of a status code as Go's http.StatusText gives it ("" when unknown).
std::string statusText(int code);

}  // namespace orvane::http
