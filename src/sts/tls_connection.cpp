/*
 * Opens a TCP connection, directly or through a CONNECT proxy, runs a TLS handshake over it with
 * OpenSSL, and then moves bytes in two modes. While the socket blocks, writeAll and readBlocking
 * carry the HTTP exchange, and unread puts back what was read too far. After makeNonBlocking,
 * readSome and writeSome report "try again" instead of waiting. Both read paths drain unread_
 * before they touch the TLS layer. The connection object owns the socket, the context and the SSL
 * object from the moment each is made, so close() frees whatever a failed open left behind.
 */
#include "sts/tls_connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base64.hpp"
#include "platform/format.hpp"

namespace orvane::sts {

namespace {

// Applies to each blocking step by itself, not to the sum: connecting to two addresses that do not
// answer takes up to 60 seconds.
constexpr int kTimeoutMillis = 30000;

SSL* asSsl(void* p) {
  return static_cast<SSL*>(p);
}

// Takes the oldest entry of the thread's OpenSSL error queue and empties the rest, so a later
// failure does not report a leftover from this one.
std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool isIpAddress(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// With these limits a blocked recv or send fails with EAGAIN after 30 seconds, which the TLS calls
// show as a wish to retry.
void setTimeouts(int fd) {
  timeval tv{kTimeoutMillis / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A connected TCP socket to host:port (blocking, with send/receive time limits).
Result<int> dialTcp(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return fail(format("dial tcp: lookup %s: %s", host, gai_strerror(rc)));
  }
  std::string lastError = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Connect without blocking so an unreachable address gives up in time.
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // A connect in progress is settled by waiting for the socket to become writable. That alone
    // does not mean success, so SO_ERROR gives the outcome: for a refused connection poll returns
    // 1, soError becomes ECONNREFUSED and rc ends as -1. If poll does not report the socket, the
    // result is ETIMEDOUT.
    if (rc < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      rc = ::poll(&p, 1, kTimeoutMillis) == 1 ? 0 : -1;
      int soError = rc == 0 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof soError;
      if (rc == 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      errno = soError;
      rc = soError == 0 ? 0 : -1;
    }
    if (rc == 0) {
      // Back to the original blocking flags, since the proxy exchange and the handshake wait in
      // place.
      fcntl(fd, F_SETFL, flags);
      setTimeouts(fd);
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(found);
      return fd;
    }
    // Copied before the close, which may change errno.
    lastError = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return fail(format("dial tcp %s:%s: %s", host, port, lastError));
}

// Asks the proxy on `fd` for a tunnel to `target` ("host:port").
Result<void> proxyConnect(int fd, const url::URL& proxy, const std::string& target) {
  std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (proxy.user) {
    // Basic credentials have the form "user:password"; without a password the colon stays, as in
    // "user:".
    const std::string credentials = proxy.user->username + ":" + proxy.user->password.value_or("");
    request += "Proxy-Authorization: Basic " + base64::encode(credentials) + "\r\n";
  }
  request += "\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return fail(format("proxyconnect tcp: %s", std::strerror(errno)));
  }
  // One byte at a time, so nothing of the tunnelled TLS stream is consumed.
  std::string head;
  while (head.size() < 16 * 1024 && (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return fail("proxyconnect tcp: the proxy closed the connection");
    head.push_back(c);
  }
  const std::string statusLine = head.substr(0, head.find("\r\n"));
  const auto space = statusLine.find(' ');
  // For "HTTP/1.1 200 OK" the space is at 8 and the three characters after it are compared. A "407
  // Proxy Authentication Required" is reported with that text, without the HTTP version.
  if (space == std::string::npos || statusLine.compare(space + 1, 3, "200") != 0) {
    return fail(format("proxyconnect tcp: %s",
                       space == std::string::npos ? statusLine : statusLine.substr(space + 1)));
  }
  return ok();
}

}  // namespace

Result<std::unique_ptr<TlsConnection>> TlsConnection::open(const url::URL& server, std::string_view caPem,
                                                           const std::optional<url::URL>& proxy) {
  const std::string host = server.hostname();
  const std::string port = server.port().empty() ? "443" : server.port();
  // Made first, so that each early return below releases what has been opened through the
  // destructor. The constructor is private, hence no make_unique.
  std::unique_ptr<TlsConnection> conn(new TlsConnection());
  if (proxy) {
    const std::string proxyPort =
        proxy->port().empty() ? (proxy->scheme == "https" ? "443" : "80") : proxy->port();
    if (proxy->scheme != "http")
      return fail(format("proxy scheme %q is not supported for port-forwarding", proxy->scheme));
    TRY_ASSIGN(conn->fd_, dialTcp(proxy->hostname(), proxyPort));
    // A host with a colon in it is an IPv6 literal and needs brackets, or its end could not be
    // told from the port.
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    TRY(proxyConnect(conn->fd_, *proxy, target));
  } else {
    TRY_ASSIGN(conn->fd_, dialTcp(host, port));
  }

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail(format("tls: %s", opensslError()));
  conn->ctx_ = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // With peer verification on, a chain or name that does not check out makes SSL_connect fail. No
  // default trust paths are loaded, so the certificates added below are the sole roots.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Only the cluster's CA: blocks that do not parse are skipped.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    // The store holds its own reference, so the one from the PEM reader is released here.
    X509_free(cert);
  }
  BIO_free(bio);
  // The loop ends on a failed read, which leaves an entry in the error queue; opensslError would
  // otherwise report it for a later failure.
  ERR_clear_error();

  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) return fail(format("tls: %s", opensslError()));
  conn->ssl_ = ssl;
  // Partial writes let a call return once some of the data is out. The moving buffer lets a retry
  // pass the same bytes from another address, as a caller whose queue was reallocated would.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Addresses are matched against a certificate's IP entries and names against its DNS entries.
  // The server name is sent for names alone, as that TLS extension does not allow IP literals.
  if (isIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
  }
  // HTTP/1.1 only: the upgrade does not exist in HTTP/2.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // ALPN entries are length-prefixed: 8 is the length of "http/1.1".
  SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  SSL_set_fd(ssl, conn->fd_);
  if (SSL_connect(ssl) != 1) {
    // The verification result is asked first because it says why the certificate failed, where the
    // error queue has just a general handshake error.
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return fail(format("tls: failed to verify certificate: %s", X509_verify_cert_error_string(verify)));
    }
    return fail(format("tls: handshake failed: %s", opensslError()));
  }
  return conn;
}

TlsConnection::~TlsConnection() {
  TlsConnection::close();
}

// Loops because one call may take just part of the data. On an error some of it may already have
// been sent.
Result<void> TlsConnection::writeAll(std::string_view data) {
  while (!data.empty()) {
    std::size_t written = 0;
    if (SSL_write_ex(asSsl(ssl_), data.data(), data.size(), &written) != 1) {
      // The socket's send time limit shows as a retry, not as an error.
      const int reason = SSL_get_error(asSsl(ssl_), 0);
      if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return fail("write: timed out");
      return fail(format("write: %s", opensslError()));
    }
    data.remove_prefix(written);
  }
  return ok();
}

Result<std::size_t> TlsConnection::readBlocking(std::span<char> into) {
  // Served without touching the socket: with 10 bytes put back and room for 4, this returns 4 and
  // leaves 6 for the next call.
  if (!unread_.empty()) {
    const std::size_t n = std::min(into.size(), unread_.size());
    std::memcpy(into.data(), unread_.data(), n);
    unread_.erase(0, n);
    return n;
  }
  std::size_t got = 0;
  if (SSL_read_ex(asSsl(ssl_), into.data(), into.size(), &got) == 1) return got;
  const int reason = SSL_get_error(asSsl(ssl_), 0);
  if (reason == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
  // The socket's receive time limit shows as a retry, not as an error.
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return fail("read: timed out");
  if (reason == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("read: timed out");
    return std::size_t{0};
  }
  return fail(format("read: %s", opensslError()));
}

void TlsConnection::unread(std::string bytes) {
  // The new bytes go in front of those already waiting: putting back "ab" before "cd" reads as
  // "abcd".
  unread_ = std::move(bytes) + unread_;
}

// From here on readBlocking and writeAll would report a time-out as soon as the socket is not
// ready.
void TlsConnection::makeNonBlocking() {
  const int flags = fcntl(fd_, F_GETFL, 0);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Result<IoResult> TlsConnection::readSome(std::span<char> into) {
  // Reset on each call, so wantsWritable() reflects the latest read alone. TLS may need to write
  // before it can go on reading; the caller must then wait for the socket to be writable.
  wantsWrite_ = false;
  if (!unread_.empty()) {
    // Cannot block, because readBlocking returns put-back bytes first.
    TRY_ASSIGN(const std::size_t n, readBlocking(into));
    return IoResult{n, false, false};
  }
  std::size_t got = 0;
  if (SSL_read_ex(asSsl(ssl_), into.data(), into.size(), &got) == 1) return IoResult{got, false, false};
  switch (SSL_get_error(asSsl(ssl_), 0)) {
    case SSL_ERROR_WANT_READ: return IoResult{0, true, false};
    case SSL_ERROR_WANT_WRITE: wantsWrite_ = true; return IoResult{0, true, false};
    case SSL_ERROR_ZERO_RETURN: return IoResult{0, false, true};
    case SSL_ERROR_SYSCALL:
      if (ERR_peek_error() == 0) return IoResult{0, false, true};  // closed without close_notify
      [[fallthrough]];
    default: return fail(format("tls: %s", opensslError()));
  }
}

// May accept part of the data, for example 16384 of 40000 bytes, and the caller sends the other
// 23616 next. After a "try again" the next call must start with the same bytes, as OpenSSL may
// already have encrypted them.
Result<IoResult> TlsConnection::writeSome(std::string_view data) {
  std::size_t written = 0;
  if (SSL_write_ex(asSsl(ssl_), data.data(), data.size(), &written) == 1)
    return IoResult{written, false, false};
  switch (SSL_get_error(asSsl(ssl_), 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return IoResult{0, true, false};
    default: return fail(format("tls: %s", opensslError()));
  }
}

// Bytes held here or inside OpenSSL do not make the socket readable, so a caller that just polled
// the descriptor could wait while input is ready.
bool TlsConnection::hasBufferedInput() const {
  return !unread_.empty() || (ssl_ != nullptr && SSL_pending(asSsl(ssl_)) > 0);
}

// Resetting each handle makes repeated calls harmless. The SSL object goes before the descriptor
// because SSL_shutdown still writes to the socket.
void TlsConnection::close() {
  if (ssl_ != nullptr) {
    SSL_shutdown(asSsl(ssl_));  // best effort close_notify; the socket may be non-blocking
    SSL_free(asSsl(ssl_));
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  ERR_clear_error();
}

}  // namespace orvane::sts
