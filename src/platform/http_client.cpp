#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ctime>
#include <mutex>

#include "platform/curl_library.hpp"
#include "platform/format.hpp"
#include "platform/proxy_environment.hpp"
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

int noteValidityFailure(int preverified, X509_STORE_CTX* store) {
  const int reason = X509_STORE_CTX_get_error(store);
  if (preverified == 0 &&
      (reason == X509_V_ERR_CERT_HAS_EXPIRED || reason == X509_V_ERR_CERT_NOT_YET_VALID)) {
    const X509* cert = X509_STORE_CTX_get_current_cert(store);
    const bool expired = reason == X509_V_ERR_CERT_HAS_EXPIRED;
    const ASN1_TIME* boundary =
        cert == nullptr ? nullptr : (expired ? X509_get0_notAfter(cert) : X509_get0_notBefore(cert));
    std::tm parts{};
    if (boundary != nullptr && ASN1_TIME_to_tm(boundary, &parts) == 1) {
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
  auto* context = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), &noteValidityFailure);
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

// "200 OK" from "HTTP/1.1 200 OK"; the reason from statusText when the line has none.
std::string statusFromLine(std::string_view line, int code) {
  const auto space = line.find(' ');
  std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  const auto reasonStart = rest.find(' ');
  if (reasonStart != std::string_view::npos && reasonStart + 1 < rest.size()) return std::string(rest);
  return std::to_string(code) + " " + statusText(code);
}

struct Hop {
  std::string method;
  url::URL target;
  Headers headers;
  std::string body;
};

class CurlClient : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {}

  Result<Response> send(const Request& request) override {
    TRY_ASSIGN(url::URL first, url::parse(request.url));
    const std::string operation = operationName(request.method);
    Hop hop{request.method, first, request.headers, request.body};
    for (int sent = 0;; ++sent) {
      const std::string shown = hop.target.redacted();
      if (hop.target.scheme != "http" && hop.target.scheme != "https") {
        return fail(format("%s %q: unsupported protocol scheme %q", operation, shown, hop.target.scheme));
      }
      auto answer = perform(hop);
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

  Result<Response> perform(const Hop& hop) {
    TRY_ASSIGN(const CurlLibrary* const library, curlLibrary());
    const CurlLibrary& curl = *library;
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl.easyInit(), curl.easyCleanup);
    if (!easy) return fail("cannot create a libcurl handle");
    CURL* handle = easy.get();
    Exchange exchange;
    exchange.maxBodyBytes = options_.maxAnswerBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(nullptr, curl.slistFreeAll);
    const auto addHeader = [&](const std::string& line) {
      headerList.reset(curl.slistAppend(headerList.release(), line.c_str()));
    };

    url::URL target = hop.target;
    std::string connectTo;
    if (options_.expectedServerName) {
      // Verify the certificate against the expected name while connecting to
      // the URL's own host, which the Host field keeps naming.
      const std::string port =
          target.port().empty() ? (target.scheme == "https" ? "443" : "80") : target.port();
      const auto bracketed = [](const std::string& host) {
        return host.find(':') != std::string::npos ? "[" + host + "]" : host;
      };
      connectTo = bracketed(*options_.expectedServerName) + ":" + port + ":" + bracketed(target.hostname()) +
                  ":" + port;
      if (!hop.headers.get("Host")) addHeader("Host: " + target.host);
      target.host =
          bracketed(*options_.expectedServerName) + (target.port().empty() ? "" : ":" + target.port());
    }
    const std::string address = target.toString();
    curl.easySetopt(handle, CURLOPT_URL, address.c_str());
    curl.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl.easySetopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easySetopt(handle, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    curl.easySetopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easySetopt(handle, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
    curl.easySetopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl.easySetopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl.easySetopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl.easySetopt(handle, CURLOPT_HEADERDATA, &exchange);

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> connectToList(nullptr, curl.slistFreeAll);
    if (!connectTo.empty()) {
      connectToList.reset(curl.slistAppend(nullptr, connectTo.c_str()));
      curl.easySetopt(handle, CURLOPT_CONNECT_TO, connectToList.get());
    }

    if (hop.method == "HEAD") {
      curl.easySetopt(handle, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "GET" && hop.body.empty()) {
      curl.easySetopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      if (hop.method != "POST") curl.easySetopt(handle, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      if (!hop.body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
        curl.easySetopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl.easySetopt(handle, CURLOPT_POSTFIELDS, hop.body.data());
      }
    }

    for (const auto& [name, value] : hop.headers.fields()) {
      addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    // Send only the fields the caller asked for: no curl defaults.
    if (!hop.headers.get("Accept")) addHeader("Accept:");
    if (!hop.headers.get("Content-Type")) addHeader("Content-Type:");
    addHeader("Expect:");
    curl.easySetopt(handle, CURLOPT_HTTPHEADER, headerList.get());

    curl_blob blob{};
    const std::shared_ptr<const std::string> sharedBundle =
        options_.trust == TrustMode::sharedPool ? trust_pool::currentBundle() : nullptr;
    const std::string* bundle =
        options_.trust == TrustMode::caBundleOnly ? &options_.caBundlePem : sharedBundle.get();
    if (options_.trust == TrustMode::insecure) {
      curl.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
      curl.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (bundle != nullptr) {
      blob = curl_blob{const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
      curl.easySetopt(handle, CURLOPT_CAINFO, nullptr);
      curl.easySetopt(handle, CURLOPT_CAPATH, nullptr);
      curl.easySetopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (options_.trust != TrustMode::insecure) {
      curl.easySetopt(handle, CURLOPT_SSL_CTX_FUNCTION, &installValidityCallback);
    }

    // The proxy is always decided here, so curl's own environment handling never applies.
    std::string proxy;
    if (options_.useEnvironmentProxy && options_.trust != TrustMode::insecure && !options_.openSocket) {
      TRY_ASSIGN(const auto chosen, proxyFor(ProxyEnvironment::fromProcess(), hop.target));
      if (chosen) proxy = chosen->toString();
    }
    curl.easySetopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl.easySetopt(handle, CURLOPT_NOPROXY, "");

    // A connection the caller opens reaches curl through a relay; see socket_relay.hpp.
    std::unique_ptr<SocketRelay> relay;
    if (options_.openSocket) {
      TRY_ASSIGN(const int connected, options_.openSocket());
      TRY_ASSIGN(relay, SocketRelay::start(connected));
      curl.easySetopt(handle, CURLOPT_ABSTRACT_UNIX_SOCKET, relay->name().c_str());
      curl.easySetopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    }

    lastValidityFailure.reset();
    const CURLcode code = curl.easyPerform(handle);
    if (exchange.bodyTooLarge) {
      return fail(format("answer larger than the limit of %d bytes", options_.maxAnswerBytes));
    }
    if (code == CURLE_OPERATION_TIMEDOUT && std::string_view(errorText).starts_with("Operation too slow")) {
      return fail(format("%s sent less than 1 byte per second for %d seconds; giving up", hop.target.host,
                         options_.stallSeconds));
    }
    if (code != CURLE_OK)
      return fail(transferError(code, errorText[0] != '\0' ? std::string(errorText) : curl.easyStrerror(code),
                                hop.target.host, !proxy.empty(), lastValidityFailure));

    long status = 0;
    curl.easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    Response response;
    response.statusCode = static_cast<int>(status);
    response.status = statusFromLine(exchange.statusLine, response.statusCode);
    response.headers = std::move(exchange.headers);
    response.body = std::move(exchange.body);
    response.url = hop.target.toString();
    return response;
  }

  ClientOptions options_;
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
