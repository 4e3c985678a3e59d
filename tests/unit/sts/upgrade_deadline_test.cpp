// An API server that answers the tunnel's upgrade a byte at a time is cut off
// at the answer deadline instead of keeping the login waiting for hours.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/random.hpp"
#include "sts/upgrade.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::sts {
namespace {

using namespace std::chrono_literals;

// A TLS server on a loopback port that reads one request head and then sends
// an answer head that never ends, one byte every 100 ms, for at most 20 s.
class DrippingTlsServer {
 public:
  // The certificate is self-signed, so the same PEM is handed to the client as its CA. The socket
  // is listening and its port is known before the thread starts, so a client can connect as soon
  // as the constructor returns.
  DrippingTlsServer() : identity_(testing::selfSignedCertificate({"127.0.0.1"})) {
    context_.reset(SSL_CTX_new(TLS_server_method()));
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(identity_.certPem.data(), static_cast<int>(identity_.certPem.size())), &BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(identity_.keyPem.data(), static_cast<int>(identity_.keyPem.size())), &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), &X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!context_ || !cert || !key || SSL_CTX_use_certificate(context_.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), key.get()) != 1) {
      throw std::runtime_error("dripping server: TLS set-up failed");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, which lets the system pick a free one; getsockname()
    // then reads back the choice.
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("dripping server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }

  // The flag ends a running drip after at most one more pause, and the shutdown wakes a thread
  // still waiting in accept. The descriptor is closed only after the join, so its number cannot be
  // reused while the thread may still use it.
  ~DrippingTlsServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  const std::string& caPem() const { return identity_.certPem; }

 private:
  void serveOne() {
    // Writing to a client that has hung up fails with EPIPE on this thread
    // instead of ending the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // One connection is served and then the thread ends. When the destructor shuts the listener
    // down before a client came, this fails and the thread returns.
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    SSL* ssl = SSL_new(context_.get());
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // The head has no closing blank line. Its 42 bytes go out first and the remaining 158 are
      // 'x', which only lengthen the value of X-Drip, so the head stays incomplete.
      const std::string head = "HTTP/1.1 101 Switching Protocols\r\nX-Drip: ";
      for (int sent = 0; !stop_ && sent < 200; ++sent) {
        const char byte =
            static_cast<std::size_t>(sent) < head.size() ? head[static_cast<std::size_t>(sent)] : 'x';
        // Once the client has given up, the write fails and ends the drip early.
        if (SSL_write(ssl, &byte, 1) != 1) break;
        std::this_thread::sleep_for(100ms);
      }
    }
    SSL_free(ssl);
    ::close(connection);
  }

  testing::CertifiedKey identity_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, &SSL_CTX_free};
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while the server's thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A new byte every 100 ms keeps the connection active, so a limit on each single read would keep
// starting anew. Only a deadline over the whole answer can end this dial.
TEST(UpgradeDeadlineTest, AnAnswerHeadSentAByteAtATimeEndsAtTheDeadline) {
  DrippingTlsServer server;
  auto target = url::parse("https://127.0.0.1:" + std::to_string(server.port()) +
                           "/api/v1/namespaces/ns/pods/qen-0/portforward");
  ASSERT_TRUE(target.has_value());
  UpgradeTarget upgrade{*target, "", server.caPem(), std::nullopt};
  // In 1500 ms about 15 bytes arrive, roughly "HTTP/1.1 101 Sw". The status is thus readable by
  // then, but the head is far from complete, and the server would go on for about 20 s.
  upgrade.answerDeadline = 1500ms;
  const auto session = dialPortForward(upgrade, secureRandom());
  ASSERT_FALSE(session.has_value()) << "the never-ending answer was taken for an upgrade";
  EXPECT_NE(session.error().message().find(
                target->host +
                " did not answer in full within the request deadline of 1500 milliseconds; giving up"),
            std::string::npos)
      << session.error().message();
}

}  // namespace
}  // namespace orvane::sts
