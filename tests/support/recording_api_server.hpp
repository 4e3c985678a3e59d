// A stand-in for a cluster's API server: HTTPS on 127.0.0.1 and a port the
// system chooses, with a certificate from a fresh test CA, answering every GET
// with a version document and recording the Authorization field it was sent.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/process.hpp"
#include "support/tls_fixture.hpp"

namespace orvane::testing {

class RecordingApiServer {
 public:
  // Starts serving; stops when the value goes.
  RecordingApiServer();

  // "https://127.0.0.1:PORT".
  std::string url() const { return server_.url(""); }
  // The PEM certificate of the CA that issued the server's certificate.
  const std::string& caPem() const { return ca_.certPem(); }
  // The Authorization field of every request so far, in order ("" when absent).
  std::vector<std::string> authorizations() const;
  // Runs `kubectl get --raw /version` with the kubectl at `kubectl` and
  // `options`, and returns the Authorization field this server received from
  // it ("" when absent). A test failure and nothing when kubectl did not
  // start or never reached this server; a test failure when it failed.
  std::optional<std::string> authorizationFromKubectl(const std::string& kubectl,
                                                      const ProcessOptions& options) const;

 private:
  TestCertificateAuthority ca_;
  HttpsTestServer server_;
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
};

}  // namespace orvane::testing
