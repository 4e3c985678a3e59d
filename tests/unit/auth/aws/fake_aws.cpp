#include "fake_aws.hpp"

#include "platform/url.hpp"

namespace orvane::aws::test {

FakeAws::FakeAws() {
  auto& routes = server_.routes();
  const auto handle = [this](const char* key) {
    return [this, key](const httplib::Request& req, httplib::Response& res) {
      record(req);
      reply(key, res);
    };
  };
  routes.Post("/", handle("sts"));
  routes.Get("/federation/credentials", handle("sso"));
  routes.Get("/creds", handle("container"));
  routes.Put("/latest/api/token", handle("imds-token"));
  routes.Get(R"(/latest/meta-data/iam/security-credentials/(.*))",
             [this](const httplib::Request& req, httplib::Response& res) {
               record(req);
               reply(req.matches[1].str().empty() ? "imds-role" : "imds-creds", res);
             });
  server_.start();
}

void FakeAws::record(const httplib::Request& req) {
  Seen seen{req.method, req.path, {}, {}};
  for (const auto& [name, value] : req.headers) seen.headers[name] = value;
  for (const auto& [name, value] : req.params) seen.params[name] = value;
  if (req.method == "POST") {
    for (const auto& [name, values] : url::parseQuery(req.body).values) seen.params[name] = values.front();
  }
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(seen));
}

void FakeAws::reply(const std::string& key, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  const auto it = answers_.find(key);
  if (it == answers_.end()) {
    res.status = 404;
    return;
  }
  res.status = it->second.first;
  res.set_content(it->second.second, "application/octet-stream");
}

void FakeAws::answer(const std::string& key, int status, std::string body) {
  std::lock_guard lock(mutex_);
  answers_[key] = {status, std::move(body)};
}

std::vector<Seen> FakeAws::seen() {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::string stsAnswer(const std::string& action, const std::string& key) {
  return "<" + action + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><" + action +
         "Result><Credentials><AccessKeyId>" + key +
         "</AccessKeyId><SecretAccessKey>role&amp;secret</SecretAccessKey><SessionToken>role-token</"
         "SessionToken>"
         "<Expiration>2024-03-01T13:34:56Z</Expiration></Credentials></" +
         action + "Result></" + action + "Response>";
}

}  // namespace orvane::aws::test
