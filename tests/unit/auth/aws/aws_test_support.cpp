#include "aws_test_support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "auth/aws/credentials.hpp"
#include "platform/url.hpp"
#include "support/process.hpp"
#include "support/sigv4_referee.hpp"

namespace orvane::aws::test {

std::string TempDir::write(const std::string& relative, const std::string& text, int mode) const {
  const std::string full = orvane::testing::TempDir::write(relative, text);
  ::chmod(full.c_str(), static_cast<mode_t>(mode));
  return full;
}

Result<http::Response> RecordingOfflineClient::send(const http::Request& request) {
  requests.push_back(request);
  return fail("dial tcp: connect: network is unreachable");
}

std::string refereePresign(const RefereeRequest& request) {
  nlohmann::json input = {{"host", request.host},
                          {"path", "/"},
                          {"query", request.query},
                          {"headers", request.headers},
                          {"region", request.region},
                          {"service", request.service},
                          {"date", request.date},
                          {"expires", request.expires},
                          {"accessKeyId", request.credentials.accessKeyId},
                          {"secretAccessKey", request.credentials.secretAccessKey},
                          {"sessionToken", request.credentials.sessionToken}};
  auto result = testing::runSigv4Referee(input);
  if (!result) {
    ADD_FAILURE() << "cannot run node: " << result.error().message();
    return "";
  }
  EXPECT_EQ(result->exitStatus, 0) << result->err;
  return result->out;
}

PresignedUrl parsePresignedUrl(const std::string& text) {
  PresignedUrl parsed;
  auto url = url::parse(text);
  if (!url) {
    ADD_FAILURE() << url.error().message();
    return parsed;
  }
  parsed.scheme = url->scheme;
  parsed.host = url->host;
  parsed.path = url->path;
  const auto query = url::parseQuery(url->rawQuery);
  EXPECT_FALSE(query.error) << text;
  for (const auto& [key, values] : query.values) {
    EXPECT_EQ(values.size(), 1u) << key;
    parsed.query[key] = values.front();
  }
  return parsed;
}

std::chrono::system_clock::time_point fixedTime() {
  return parseTimestamp("2024-03-01T12:34:56Z").value();
}

}  // namespace orvane::aws::test
