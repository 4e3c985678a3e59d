// One loopback HTTP server playing every AWS endpoint the credential chain
// calls: STS ("/"), the SSO portal, a container endpoint ("/creds") and the
// instance metadata service. It records each request and answers what the
// test set for that endpoint (404 otherwise).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/https_test_server.hpp"

namespace orvane::aws::test {

struct Seen {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> params;  // query or form body
};

class FakeAws {
 public:
  FakeAws();
  // Sets the answer of an endpoint: "sts", "sso", "container", "imds-token",
  // "imds-role" or "imds-creds".
  void answer(const std::string& key, int status, std::string body);
  // The requests so far, in order.
  std::vector<Seen> seen();
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  void record(const httplib::Request& req);
  void reply(const std::string& key, httplib::Response& res);

  testing::HttpsTestServer server_;
  std::mutex mutex_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::vector<Seen> seen_;
};

// A successful STS answer of `action` with the access key `key`, the secret
// "role&secret" (escaped in the XML), the token "role-token" and the expiry
// 2024-03-01T13:34:56Z.
std::string stsAnswer(const std::string& action, const std::string& key);

}  // namespace orvane::aws::test
