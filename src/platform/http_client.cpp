#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/curl_library.hpp"
#include "platform/format.hpp"
#include "platform/logger.hpp"
#include "platform/proxy_environment.hpp"
#include "platform/server_text.hpp"
#include "platform/socket_relay.hpp"
#include "platform/trust_pool.hpp"
#include "platform/url.hpp"

namespace orvane::http {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Go names the operation of a failed request after its method: "Get", "Post".
std::string operationName(const std::string& method) {
  std::string name = method;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  }
  return name;
}

// Why the last handshake on this thread refused a certificate for its
// validity period: the time the period ended (or begins), in UTC. Set by the
// verify callback below, which OpenSSL runs on the thread doing the transfer.
struct ValidityFailure {
  bool expired = false;  // else: not yet valid
  std::string boundary;  // "2006-01-02 15:04:05 UTC"
};
thread_local std::optional<ValidityFailure> lastValidityFailure;

// The functions of libcurl's own OpenSSL (see curl_library.hpp); the hook is
// only installed when libcurl is loaded and uses OpenSSL.
const CurlOpenSsl& curlTls() {
  return (*curlLibrary())->openSsl;
}

int noteValidityFailure(int preverified, X509_STORE_CTX* store) {
  const CurlOpenSsl& tls = curlTls();
  const int reason = tls.storeGetError(store);
  if (preverified == 0 &&
      (reason == X509_V_ERR_CERT_HAS_EXPIRED || reason == X509_V_ERR_CERT_NOT_YET_VALID)) {
    const X509* cert = tls.storeGetCurrentCert(store);
    const bool expired = reason == X509_V_ERR_CERT_HAS_EXPIRED;
    const ASN1_TIME* boundary =
        cert == nullptr ? nullptr : (expired ? tls.notAfter(cert) : tls.notBefore(cert));
    std::tm parts{};
    if (boundary != nullptr && tls.timeToTm(boundary, &parts) == 1) {
      char text[32];
      if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) > 0) {
        lastValidityFailure = ValidityFailure{expired, text};
      }
    }
  }
  return preverified;
}

// libcurl's hook for its OpenSSL context: keeps curl's verify mode and adds
// the callback that notes a certificate's validity period.
CURLcode installValidityCallback(CURL*, void* sslContext, void*) {
  const CurlOpenSsl& tls = curlTls();
  if (tls.ctxSetVerify == nullptr) return CURLE_OK;
  auto* context = static_cast<SSL_CTX*>(sslContext);
  tls.ctxSetVerify(context, tls.ctxGetVerifyMode(context), &noteValidityFailure);
  return CURLE_OK;
}

// The hint for a certificate outside its validity period; `failure` says
// when the period ended or begins when the handshake noted it.
std::string validityHint(const std::string& host, const std::optional<ValidityFailure>& failure) {
  std::string what = "is outside its validity period: it has expired";
  if (failure && failure->expired) {
    what = format("expired at %s", failure->boundary);
  } else if (failure) {
    what = format("is not valid before %s", failure->boundary);
  }
  return format(
      "The certificate of %s %s, or this machine's clock is wrong (a clock off by hours gives the "
      "same failure; compare \"date -u\" with the real time). If the clock is right, the server's "
      "certificate must be renewed by its operator.",
      host, what);
}

// The error of a transfer libcurl gave up on: its text, with the causes users
// can act on marked and explained. `validity` is what the handshake noted
// about a certificate outside its validity period.
Error transferError(CURLcode code, std::string text, const std::string& host, bool proxied,
                    const std::optional<ValidityFailure>& validity) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      return Error(std::move(text), ErrUnreachable())
          .withHint(
              format("Check that %s can be reached from this machine (its address, your network or VPN, a "
                     "firewall)%s.",
                     host,
                     proxied ? " and that the proxy named by HTTPS_PROXY or HTTP_PROXY is up"
                             : "; behind a proxy, set HTTPS_PROXY (and NO_PROXY for hosts to reach "
                               "directly)"));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:  // no authority given to trust at all
      // OpenSSL's reason for a certificate past its end (or a clock that is wrong).
      if (validity || text.find("certificate has expired") != std::string::npos ||
          text.find("certificate is not yet valid") != std::string::npos) {
        return Error(std::move(text), ErrUntrustedCertificate()).withHint(validityHint(host, validity));
      }
      return Error(std::move(text), ErrUntrustedCertificate())
          .withHint(
              format("The certificate of %s is not signed by an authority this machine trusts, or does not "
                     "name it. If %s is the right server, add its certificate authority to the system's "
                     "trust store (update-ca-certificates).",
                     host, host));
    default: return Error(std::move(text));
  }
}

// What one exchange produced.
struct Exchange {
  std::string statusLine;
  Headers headers;
  std::string body;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.body.size() + size * count > exchange.maxBodyBytes) {
    // Returning less than was given makes libcurl end the transfer.
    exchange.bodyTooLarge = true;
    return 0;
  }
  exchange.body.append(data, size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after 1xx answers) starts a new set of fields.
    exchange.statusLine = line;
    exchange.headers = Headers();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    exchange.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// "200 OK" from "HTTP/1.1 200 OK"; the reason from statusText when the line
// has none. The server's reason goes into messages, so it is made safe to show.
std::string statusFromLine(std::string_view line, int code) {
  const auto space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  const auto reasonStart = rest.find(' ');
  if (reasonStart != std::string_view::npos && reasonStart + 1 < rest.size()) return serverText(rest);
  return std::to_string(code) + " " + statusText(code);
}

struct Hop {
  std::string method;
  url::URL target;
  Headers headers;
  std::string body;
};

// --- saying what a request waits for, and logging it ---

// "host" or "host:port" as the URL names it, without a port that is the
// scheme's own.
std::string shownHost(const url::URL& target) {
  const std::string port = target.port();
  if ((target.scheme == "https" && port == "443") || (target.scheme == "http" && port == "80")) {
    return target.host.substr(0, target.host.size() - port.size() - 1);
  }
  return target.host;
}

// One send() as the person at the terminal sees it: when it began, and
// whether they were told it is slow. libcurl's progress callback reads it.
struct Wait {
  Logger* logger;
  std::chrono::steady_clock::time_point began;
  std::string host;  // of the request now on the wire
  bool announced = false;
  // When the whole request must be done; nothing: no overall limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// "60 seconds", or in milliseconds for a deadline that is no whole number of seconds.
std::string deadlineText(std::chrono::milliseconds deadline) {
  if (deadline.count() % 1000 == 0) return format("%d seconds", deadline.count() / 1000);
  return format("%d milliseconds", deadline.count());
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& wait = *static_cast<Wait*>(user);
  if (!wait.announced && std::chrono::steady_clock::now() - wait.began > kAnnounceWaitAfter) {
    wait.announced = true;
    wait.logger->announceWait(wait.host);
  }
  return 0;  // go on
}

// Whether a header field's value is a credential: its value is logged as REDACTED.
bool isSecretField(std::string_view name) {
  static constexpr std::string_view kMarks[] = {"auth",       "cookie",  "token",     "secret", "password",
                                                "credential", "session", "signature", "key"};
  std::string lowered(name);
  for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return std::ranges::any_of(kMarks, [&](std::string_view mark) { return lowered.contains(mark); });
}

void logFields(Logger& logger, std::string_view heading, const Headers& headers) {
  std::string text(heading);
  for (const auto& [name, value] : headers.fields()) {
    std::string shown = value;
    if (isSecretField(name)) {
      shown = "REDACTED";
    } else if (equalsIgnoreCase(name, "Location") || equalsIgnoreCase(name, "Content-Location")) {
      shown = redactedURL(value);
    }
    text += format("\n    %s: %s", name, shown);
  }
  logger.println(text);
}

void logRequest(Logger& logger, const Hop& hop) {
  if (logger.enabled(kLogHeaders)) logFields(logger, "Request Headers:", hop.headers);
}

void logAnswer(Logger& logger, const Hop& hop, const Result<Response>& answer,
               std::chrono::steady_clock::duration took) {
  if (!logger.enabled(kLogSteps)) return;
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  const std::string shown = redactedURL(hop.target.toString());
  if (!answer) {
    logger.printf("%s %s failed in %d milliseconds", hop.method, shown, milliseconds);
    return;
  }
  logger.printf("%s %s %s in %d milliseconds", hop.method, shown, answer->status, milliseconds);
  if (logger.enabled(kLogHeaders)) logFields(logger, "Response Headers:", answer->headers);
}

// --- one request on the wire ---

using SlistPointer = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// The libcurl handles of one client that no request uses at the moment.
// A handle keeps its connections open after a request, so the next request
// to the same host through the same handle needs no new connection (nor TLS
// handshake); handles are taken and given back so that several threads can
// send at once, each through a handle of its own.
class HandlePool {
 public:
  HandlePool() = default;
  HandlePool(const HandlePool&) = delete;
  HandlePool& operator=(const HandlePool&) = delete;
  ~HandlePool() {
    for (CURL* handle : idle_) library_->easyCleanup(handle);
  }

  // An idle handle, or a new one; nullptr when libcurl cannot make one.
  CURL* take(const CurlLibrary& library) {
    {
      const std::lock_guard lock(mutex_);
      library_ = &library;
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return library.easyInit();
  }

  // Takes back a handle after its request: every option is reset, its open
  // connections are kept. Beyond a few idle handles the rest are closed.
  void giveBack(CURL* handle) {
    library_->easyReset(handle);
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(handle);
      return;
    }
    library_->easyCleanup(handle);
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  std::mutex mutex_;
  const CurlLibrary* library_ = nullptr;  // set by the first take
  std::vector<CURL*> idle_;               // guarded by mutex_
};

// A libcurl handle and everything it points to while the transfer runs.
struct Transfer {
  Transfer(const CurlLibrary& library, HandlePool& pool)
      : curl(library),
        easy(pool.take(library), HandleReturn{&pool}),
        headerList(nullptr, library.slistFreeAll),
        connectToList(nullptr, library.slistFreeAll) {}

  // Gives the handle back to its pool when the transfer ends.
  struct HandleReturn {
    HandlePool* pool;
    void operator()(CURL* handle) const { pool->giveBack(handle); }
  };

  template <class Value>
  void set(CURLoption option, Value value) {
    curl.easySetopt(easy.get(), option, value);
  }
  void addHeader(const std::string& line) {
    headerList.reset(curl.slistAppend(headerList.release(), line.c_str()));
  }

  const CurlLibrary& curl;
  std::unique_ptr<CURL, HandleReturn> easy;
  SlistPointer headerList;
  SlistPointer connectToList;
  std::string address;
  char errorText[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  std::shared_ptr<const std::string> sharedBundle;
  curl_blob trustedBlob{};
  std::string certDirectories;
  std::string proxy;
  std::unique_ptr<SocketRelay> relay;
};

class CurlClient : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {}

  Result<Response> send(const Request& request) override {
    TRY_ASSIGN(url::URL first, url::parse(request.url));
    const std::string operation = operationName(request.method);
    Hop hop{request.method, first, request.headers, request.body};
    Wait wait{&logger(), std::chrono::steady_clock::now(), {}};
    if (options_.requestDeadline.count() > 0) wait.deadline = wait.began + options_.requestDeadline;
    for (int sent = 0;; ++sent) {
      const std::string shown = hop.target.redacted();
      if (hop.target.scheme != "http" && hop.target.scheme != "https") {
        return fail(format("%s %q: unsupported protocol scheme %q", operation, shown, hop.target.scheme));
      }
      if (wait.deadline && std::chrono::steady_clock::now() >= *wait.deadline) {
        return fail(format("%s %q: %s", operation, shown, deadlineMessage(hop.target.host)));
      }
      wait.host = shownHost(hop.target);
      logRequest(logger(), hop);
      const auto began = std::chrono::steady_clock::now();
      auto answer = perform(hop, wait);
      logAnswer(logger(), hop, answer, std::chrono::steady_clock::now() - began);
      if (!answer) return fail(errorf("%s %q: %w", operation, shown, answer.error()));
      const int code = answer->statusCode;
      const bool keepsMethod = code == 307 || code == 308;
      const auto location = answer->headers.get("Location");
      if (!(keepsMethod || code == 301 || code == 302 || code == 303) || !location || location->empty()) {
        return answer;
      }
      auto reference = url::parse(*location);
      if (!reference) {
        return fail(format("%s %q: failed to parse Location header %q: %v", operation, shown, *location,
                           reference.error()));
      }
      if (sent + 1 >= options_.maxRedirects) {
        return fail(format("%s %q: stopped after %d redirects", operation, *location, options_.maxRedirects));
      }
      hop = nextHop(request, first, hop, url::resolveReference(hop.target, *reference), keepsMethod);
    }
  }

 private:
  Logger& logger() const { return options_.logger != nullptr ? *options_.logger : processLogger(); }

  std::string deadlineMessage(const std::string& host) const {
    return format("%s did not answer in full within the request deadline of %s; giving up", host,
                  deadlineText(options_.requestDeadline));
  }

  // The request that follows a redirect, as Go's client builds it.
  static Hop nextHop(const Request& initial, const url::URL& first, const Hop& previous, url::URL target,
                     bool keepsMethod) {
    Hop next{previous.method, std::move(target), {}, {}};
    if (keepsMethod) {
      next.body = previous.body;
    } else if (next.method != "GET" && next.method != "HEAD") {
      next.method = "GET";
    }
    // Credentials go only to the original host or its subdomains.
    const std::string from = first.hostname();
    const std::string to = next.target.hostname();
    const bool sameDomain = equalsIgnoreCase(to, from) ||
                            (to.size() > from.size() && to[to.size() - from.size() - 1] == '.' &&
                             equalsIgnoreCase(std::string_view(to).substr(to.size() - from.size()), from));
    for (const auto& [name, value] : initial.headers.fields()) {
      const bool sensitive = equalsIgnoreCase(name, "Authorization") ||
                             equalsIgnoreCase(name, "Www-Authenticate") || equalsIgnoreCase(name, "Cookie") ||
                             equalsIgnoreCase(name, "Cookie2");
      if (sensitive && !sameDomain) continue;
      if (!keepsMethod &&
          (equalsIgnoreCase(name, "Content-Type") || equalsIgnoreCase(name, "Content-Length"))) {
        continue;
      }
      next.headers.add(name, value);
    }
    return next;
  }

  // Sends one request (no redirects followed) and reads its answer.
  Result<Response> perform(const Hop& hop, Wait& wait) {
    TRY_ASSIGN(const CurlLibrary* const library, curlLibrary());
    Transfer transfer(*library, handles_);
    if (!transfer.easy) return fail("cannot create a libcurl handle");
    setTarget(transfer, hop);
    setLimitsAndReaders(transfer, wait);
    setMethodAndBody(transfer, hop);
    setHeaderFields(transfer, hop);
    TRY(setTrust(transfer));
    TRY(setProxy(transfer, hop.target));
    TRY(setOwnConnection(transfer));

    lastValidityFailure.reset();
    const CURLcode code = transfer.curl.easyPerform(transfer.easy.get());
    return readAnswer(transfer, code, hop, wait);
  }

  // The URL, and with an expected server name the connection to the URL's
  // own host while the certificate is checked against that name.
  void setTarget(Transfer& transfer, const Hop& hop) const {
    url::URL target = hop.target;
    if (options_.expectedServerName) {
      const std::string port =
          target.port().empty() ? (target.scheme == "https" ? "443" : "80") : target.port();
      const auto bracketed = [](const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
      };
      const std::string connectTo = bracketed(*options_.expectedServerName) + ":" + port + ":" +
                                    bracketed(target.hostname()) + ":" + port;
      transfer.connectToList.reset(transfer.curl.slistAppend(nullptr, connectTo.c_str()));
      transfer.set(CURLOPT_CONNECT_TO, transfer.connectToList.get());
      // The Host field keeps naming the URL's own host.
      if (!hop.headers.get("Host")) transfer.addHeader("Host: " + target.host);
      target.host =
          bracketed(*options_.expectedServerName) + (target.port().empty() ? "" : ":" + target.port());
    }
    transfer.address = target.toString();
    transfer.set(CURLOPT_URL, transfer.address.c_str());
  }

  // Time limits, no redirects or signals, and the callbacks that read the
  // answer and watch for a wait worth announcing.
  void setLimitsAndReaders(Transfer& transfer, Wait& wait) const {
    transfer.exchange.maxBodyBytes = options_.maxAnswerBytes;
    transfer.set(CURLOPT_NOSIGNAL, 1L);
    transfer.set(CURLOPT_ERRORBUFFER, transfer.errorText);
    transfer.set(CURLOPT_FOLLOWLOCATION, 0L);
    transfer.set(CURLOPT_PROTOCOLS_STR, "http,https");
    transfer.set(CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    transfer.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    transfer.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    transfer.set(CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
    if (wait.deadline) {
      // What is left of the whole request's time; send() checked that some is.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*wait.deadline - std::chrono::steady_clock::now());
      transfer.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    }
    transfer.set(CURLOPT_WRITEFUNCTION, &onBody);
    transfer.set(CURLOPT_WRITEDATA, &transfer.exchange);
    transfer.set(CURLOPT_HEADERFUNCTION, &onHeader);
    transfer.set(CURLOPT_HEADERDATA, &transfer.exchange);
    if (wait.logger->announcesWaits()) {
      transfer.set(CURLOPT_XFERINFOFUNCTION, &onProgress);
      transfer.set(CURLOPT_XFERINFODATA, &wait);
      transfer.set(CURLOPT_NOPROGRESS, 0L);
    }
  }

  static void setMethodAndBody(Transfer& transfer, const Hop& hop) {
    if (hop.method == "HEAD") {
      transfer.set(CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && hop.body.empty()) {
      transfer.set(CURLOPT_HTTPGET, 1L);
    } else {
      if (hop.method != "POST") transfer.set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      if (!hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
        transfer.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        transfer.set(CURLOPT_POSTFIELDS, hop.body.data());
      }
    }
  }

  // Sends only the fields the caller asked for: no curl defaults.
  static void setHeaderFields(Transfer& transfer, const Hop& hop) {
    for (const auto& [name, value] : hop.headers.fields()) {
      transfer.addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hop.headers.get("Accept")) transfer.addHeader("Accept:");
    if (!hop.headers.get("Content-Type")) transfer.addHeader("Content-Type:");
    transfer.addHeader("Expect:");
    transfer.set(CURLOPT_HTTPHEADER, transfer.headerList.get());
  }

  // The authorities the server's certificate must chain to (see TrustMode).
  Result<void> setTrust(Transfer& transfer) const {
    if (options_.trust == TrustMode::insecure) {
      transfer.set(CURLOPT_SSL_VERIFYPEER, 0L);
      transfer.set(CURLOPT_SSL_VERIFYHOST, 0L);
      return ok();
    }
    // libcurl's own default store knows nothing of SSL_CERT_FILE and
    // SSL_CERT_DIR; the trust pool reads them.
    if (options_.trust == TrustMode::sharedPool) {
      TRY_ASSIGN(transfer.sharedBundle, trust_pool::trustedBundle());
    }
    const std::string* bundle =
        options_.trust == TrustMode::caBundleOnly ? &options_.caBundlePem : transfer.sharedBundle.get();
    if (bundle != nullptr) {
      transfer.trustedBlob = curl_blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
      transfer.set(CURLOPT_CAINFO, nullptr);
      transfer.set(CURLOPT_CAPATH, nullptr);
      transfer.set(CURLOPT_CAINFO_BLOB, &transfer.trustedBlob);
    }
    if (options_.trust == TrustMode::sharedPool) {
      // SSL_CERT_DIR's directories instead of the system's (and its bundle).
      transfer.certDirectories = trust_pool::certDirectories();
      if (!transfer.certDirectories.empty()) {
        if (bundle == nullptr) transfer.set(CURLOPT_CAINFO, nullptr);
        transfer.set(CURLOPT_CAPATH, transfer.certDirectories.c_str());
      }
    }
    transfer.set(CURLOPT_SSL_CTX_FUNCTION, &installValidityCallback);
    return ok();
  }

  // The proxy is always decided here, so curl's own environment handling never applies.
  Result<void> setProxy(Transfer& transfer, const url::URL& target) const {
    if (options_.useEnvironmentProxy && options_.trust != TrustMode::insecure && !options_.openSocket) {
      TRY_ASSIGN(const auto chosen, proxyFor(ProxyEnvironment::fromProcess(), target));
      if (chosen) transfer.proxy = chosen->toString();
    }
    transfer.set(CURLOPT_PROXY, transfer.proxy.c_str());
    transfer.set(CURLOPT_NOPROXY, "");
    return ok();
  }

  // A connection the caller opens reaches curl through a relay; see socket_relay.hpp.
  Result<void> setOwnConnection(Transfer& transfer) const {
    if (!options_.openSocket) return ok();
    TRY_ASSIGN(const int connected, options_.openSocket());
    TRY_ASSIGN(transfer.relay, SocketRelay::start(connected));
    transfer.set(CURLOPT_ABSTRACT_UNIX_SOCKET, transfer.relay->name().c_str());
    // The relay ends with the request, and so must its connection.
    transfer.set(CURLOPT_FORBID_REUSE, 1L);
    transfer.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    return ok();
  }

  // The answer, or why there is none: over the size limit, a stalled
  // server, or libcurl's own failure explained.
  Result<Response> readAnswer(Transfer& transfer, CURLcode code, const Hop& hop, const Wait& wait) const {
    if (transfer.exchange.bodyTooLarge) {
      return fail(format("answer larger than the limit of %d bytes", options_.maxAnswerBytes));
    }
    const std::string_view errorText(transfer.errorText);
    if (code == CURLE_OPERATION_TIMEDOUT && wait.deadline &&
        std::chrono::steady_clock::now() >= *wait.deadline) {
      return fail(deadlineMessage(hop.target.host));
    }
    if (code == CURLE_OPERATION_TIMEDOUT && errorText.starts_with("Operation too slow")) {
      return fail(format("%s sent less than 1 byte per second for %d seconds; giving up", hop.target.host,
                         options_.stallSeconds));
    }
    if (code != CURLE_OK) {
      return fail(transferError(code,
                                errorText.empty() ? transfer.curl.easyStrerror(code) : std::string(errorText),
                                hop.target.host, !transfer.proxy.empty(), lastValidityFailure));
    }
    long status = 0;
    transfer.curl.easyGetinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    Response response;
    response.statusCode = static_cast<int>(status);
    response.status = statusFromLine(transfer.exchange.statusLine, response.statusCode);
    response.headers = std::move(transfer.exchange.headers);
    response.body = std::move(transfer.exchange.body);
    response.url = hop.target.toString();
    return response;
  }

  ClientOptions options_;
  HandlePool handles_;
};

}  // namespace

const Error& ErrUnreachable() {
  static const Error err("server unreachable");
  return err;
}

const Error& ErrUntrustedCertificate() {
  static const Error err("certificate not trusted");
  return err;
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(const std::string& name, std::string value) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoreCase(field.first, name); });
  fields_.emplace_back(name, std::move(value));
}

std::optional<std::string> Headers::get(const std::string& name) const {
  for (const auto& [fieldName, value] : fields_) {
    if (equalsIgnoreCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

std::string redactedURL(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return "(a URL that does not parse)";
  url::URL shown = std::move(*parsed);
  std::string query;
  for (std::string_view rest = shown.rawQuery; !rest.empty();) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::string_view name = pair.substr(0, pair.find('='));
    query += (query.empty() ? "" : "&") + std::string(name) + (name.size() < pair.size() ? "=REDACTED" : "");
  }
  shown.rawQuery = query;
  shown.fragment.clear();
  return shown.redacted();
}

std::string statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

std::unique_ptr<Client> makeClient(ClientOptions options) {
  return std::make_unique<CurlClient>(std::move(options));
}

Client& defaultHttpClient() {
  static CurlClient client{ClientOptions{}};
  return client;
}

}  // namespace orvane::http
