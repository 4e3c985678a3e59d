// An HTTP client for the fuzz targets that answers every request with the same
// status and body, so that the code reading servers' answers sees the
// fuzzer's bytes as a server's answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http_client.hpp"

namespace orvane::fuzz {

class AnswerClient final : public http::Client {
 public:
  AnswerClient(int statusCode, std::string contentType, std::string body)
      : statusCode_(statusCode), contentType_(std::move(contentType)), body_(std::move(body)) {}

  Result<http::Response> send(const http::Request& request) override {
    http::Response response;
    response.statusCode = statusCode_;
    response.status = std::to_string(statusCode_) + " Status";
    response.headers.set("Content-Type", contentType_);
    response.body = body_;
    response.url = request.url;
    return response;
  }

 private:
  int statusCode_;
  std::string contentType_;
  std::string body_;
};

// The status an answer comes with, taken from the input's first byte so the
// fuzzer reaches the success and the failure readings: 200, 400 or 401. The
// rest of the input is the body.
inline std::pair<int, std::string_view> statusAndBody(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.empty()) return {200, text};
  static constexpr int kStatuses[] = {200, 400, 401};
  return {kStatuses[static_cast<unsigned char>(text.front()) % 3], text.substr(1)};
}

}  // namespace orvane::fuzz
