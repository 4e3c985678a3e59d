// Helpers of the AWS tests: a temporary home, an HTTP client that must not be
// used, the referee signer, and the cluster's view of a token.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "auth/aws/credentials.hpp"
#include "platform/clock.hpp"
#include "platform/http_client.hpp"
#include "support/temp_dir.hpp"

namespace orvane::aws::test {

// The test support's fresh directory, whose files are written with a mode.
class TempDir : public orvane::testing::TempDir {
 public:
  TempDir() : orvane::testing::TempDir("orvane-aws") {}
  // Writes `text` to `relative` under the directory (folders made as needed)
  // with the given mode, and returns the full path.
  std::string write(const std::string& relative, const std::string& text, int mode = 0600) const;
};

// An HTTP client that records each request and answers none (as if the
// network were unreachable).
class RecordingOfflineClient : public http::Client {
 public:
  Result<http::Response> send(const http::Request& request) override;
  std::vector<http::Request> requests;
};

// What the referee needs to presign a GET in the query.
struct RefereeRequest {
  std::string host;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;
  std::string region;
  std::string service;
  std::string date;  // "YYYYMMDDTHHMMSSZ"
  int expires = 900;
  Credentials credentials;
};
// The URL that the independent implementation (tests/peers/sigv4_referee.js
// over the aws4 package) presigns for the request.
std::string refereePresign(const RefereeRequest& request);

// A presigned URL as the cluster reads it.
struct PresignedUrl {
  std::string scheme;
  std::string host;
  std::string path;
  std::map<std::string, std::string> query;  // decoded
};
// Parses the URL; a parameter given twice fails the test.
PresignedUrl parsePresignedUrl(const std::string& text);

// The fixed time the token tests sign at.
std::chrono::system_clock::time_point fixedTime();

}  // namespace orvane::aws::test
