/*
 * Serves a fixed version document over HTTPS and keeps the Authorization value of each GET it
 * handles. The handler appends under mutex_ and authorizations() copies under the same lock, so a
 * test can read while the server is running.
 */
#include "support/recording_api_server.hpp"

#include <gtest/gtest.h>

namespace orvane::testing {

// server_ is built from a certificate that ca_ issues, so ca_ must stay declared before it.
RecordingApiServer::RecordingApiServer() : server_(ca_.issue({"127.0.0.1"})) {
  server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    {
      const std::lock_guard lock(mutex_);
      authorizations_.push_back(req.get_header_value("Authorization"));
    }
    res.set_content(R"({"major":"1","minor":"32","gitVersion":"v1.32.0"})", "application/json");
  });
  server_.start();
}

std::vector<std::string> RecordingApiServer::authorizations() const {
  const std::lock_guard lock(mutex_);
  return authorizations_;
}

std::optional<std::string> RecordingApiServer::authorizationFromKubectl(const std::string& kubectl,
                                                                        const ProcessOptions& options) const {
  // The list only grows, so a longer list after the run means a request arrived; comparing sizes
  // keeps an entry from an earlier run from being returned.
  const std::size_t before = authorizations().size();
  auto result = runProcess(kubectl, {"get", "--raw", "/version"}, options);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  if (!result) return std::nullopt;
  // A non-zero exit is recorded as a test failure but does not return, so the field is still
  // reported if the request got through.
  EXPECT_EQ(result->exitStatus, 0) << result->out << result->err;
  const auto seen = authorizations();
  if (seen.size() <= before) {
    ADD_FAILURE() << "kubectl never reached the API server: " << result->err;
    return std::nullopt;
  }
  return seen.back();
}

}  // namespace orvane::testing
