// An HTTP client for the identity tests that answers from a script and
// records every request it was given.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/http_client.hpp"

namespace orvane::identity::test_support {

class FakeHttpClient final : public http::Client {
 public:
  // Queues an answer with `status` ("400 Bad Request" from the code) and `body`.
  FakeHttpClient& answer(int status, std::string body) {
    http::Response response;
    response.statusCode = status;
    response.status = std::to_string(status) + " " + http::statusText(status);
    response.body = std::move(body);
    answers_.emplace_back(std::move(response));
    return *this;
  }
  // Queues a failure to get any answer.
  FakeHttpClient& noAnswer(Error error) {
    answers_.emplace_back(std::unexpected(std::move(error)));
    return *this;
  }

  Result<http::Response> send(const http::Request& request) override {
    requests.push_back(request);
    if (answers_.empty()) return fail("the test queued no answer for " + request.url);
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return next;
  }

  std::vector<http::Request> requests;

 private:
  std::deque<Result<http::Response>> answers_;
};

}  // namespace orvane::identity::test_support
