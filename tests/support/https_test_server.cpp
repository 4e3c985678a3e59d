/*
 * Runs a cpp-httplib server on a background thread, plain or with TLS depending on the
 * constructor. Handlers are registered first, then start() binds a port and launches the loop, and
 * stop() ends the loop and joins the thread. Only after start() does url() carry a usable port.
 */
#include "support/https_test_server.hpp"

#include <openssl/pem.h>

#include <stdexcept>

namespace orvane::testing {
namespace {

std::unique_ptr<httplib::Server> makeTlsServer(const CertifiedKey& identity) {
  // A memory BIO reads the caller's bytes in place, so `identity` has to stay alive while the PEM
  // is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(identity.certPem.data(), static_cast<int>(identity.certPem.size())), &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!cert || !key) throw std::runtime_error("https test server: unreadable certificate or key");
  // The server context takes its own references to both.
  auto server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  // The constructor reports a failed TLS context only through is_valid(), so it is checked here
  // rather than left to surface as failed connections.
  if (!server->is_valid()) throw std::runtime_error("https test server: TLS set-up failed");
  return server;
}

}  // namespace

HttpsTestServer::HttpsTestServer() : server_(std::make_unique<httplib::Server>()) {}

// The TLS server is held through the base class pointer, so tls_ remembers which scheme url() must
// write.
HttpsTestServer::HttpsTestServer(const CertifiedKey& identity)
    : server_(makeTlsServer(identity)), tls_(true) {}

HttpsTestServer::~HttpsTestServer() {
  stop();
}

void HttpsTestServer::start() {
  // Binding is separate from serving so that the chosen port is known, and a failure can be
  // thrown, on the caller's thread.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("https test server: cannot bind 127.0.0.1");
  // The socket already listens, so clients queue until the loop accepts them.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is only effective once the loop runs: wait for it to have begun.
  while (!server_->is_running()) std::this_thread::yield();
}

void HttpsTestServer::stop() {
  // Not joinable means never started or already stopped, so the destructor can call this after an
  // explicit stop().
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string HttpsTestServer::url(std::string_view path, std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

}  // namespace orvane::testing
