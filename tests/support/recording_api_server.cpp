#include "support/recording_api_server.hpp"

namespace orvane::testing {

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

}  // namespace orvane::testing
