/*
 * Signs in at the test provider without a browser, builds token command lines, and reads back what
 * the program wrote or printed. A login runs from the authorization request through the forms to a
 * code, which is then exchanged for tokens; one cookie-keeping client carries it up to the code.
 * The kubeconfig helpers share one reader of user entries, and the exec arguments and variables
 * are taken from its result. Login and kubeconfig loading record a test failure themselves, while
 * the parsers of printed credentials just return null or empty values, so the calling test must
 * check those.
 */
#include "token_e2e_support.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <map>

#include "credentials/combo_token.hpp"
#include "kubeconfig/config.hpp"
#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "support/oidc_token_command.hpp"

namespace orvane::token_e2e {
namespace {

// Building a std::string from a null pointer is undefined, so an unset variable becomes an empty
// string here and looks the same as one set to nothing.
std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A browserless user agent: cookies kept by name, redirects followed by hand.
class FormClient {
 public:
  explicit FormClient(const std::string& origin) : client_(origin), origin_(origin) {}

  httplib::Result get(const std::string& target) { return remember(client_.Get(pathOf(target), headers())); }
  httplib::Result postForm(const std::string& target, const httplib::Params& form) {
    return remember(client_.Post(pathOf(target), headers(), form));
  }

 private:
  std::string pathOf(const std::string& target) const {
    return target.rfind(origin_, 0) == 0 ? target.substr(origin_.size()) : target;
  }
  // Joins the stored cookies into one header, such as "a=1; b=2", and sends no Cookie header while
  // there are none.
  httplib::Headers headers() const {
    std::string cookie;
    for (const auto& [name, value] : cookies_) cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
    return cookie.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", cookie}};
  }
  httplib::Result remember(httplib::Result result) {
    // A result without a response has no headers to read, so it goes back untouched for the caller
    // to test.
    if (!result) return result;
    for (const auto& [name, value] : result->headers) {
      if (name != "Set-Cookie" && name != "set-cookie") continue;
      // Attributes after the first semicolon are dropped, and the split is at the first equals
      // sign: "sid=a=b; Path=/" is kept as "sid" with the value "a=b". A later cookie of the same
      // name replaces the earlier one.
      const std::string pair = value.substr(0, value.find(';'));
      const auto equals = pair.find('=');
      if (equals != std::string::npos) cookies_[pair.substr(0, equals)] = pair.substr(equals + 1);
    }
    return result;
  }

  httplib::Client client_;
  std::string origin_;
  std::map<std::string, std::string> cookies_;
};

}  // namespace

std::string sourceDir() {
  return envOrEmpty("ORVANE_SOURCE_DIR");
}
std::string binaryDir() {
  return envOrEmpty("ORVANE_BINARY_DIR");
}
std::string programPath() {
  return binaryDir() + "/kubectl-orvane";
}

nlohmann::json loginAtProvider(const OidcProviderPeer& provider, const std::string& subject) {
  FormClient agent(provider.issuer());
  const std::string redirectUri = OidcProviderPeer::kRedirectUri;
  url::Values query{{"client_id", {OidcProviderPeer::kClientId}},
                    {"redirect_uri", {redirectUri}},
                    {"response_type", {"code"}},
                    {"scope", {"openid"}},
                    {"state", {"state-1"}}};
  std::string next = "/auth?" + url::encodeQuery(query);
  std::string code;
  // The limit ends a login that keeps redirecting; the code is then still empty and is reported as
  // missing after the loop.
  for (int step = 0; step < 12 && code.empty(); ++step) {
    auto answer = agent.get(next);
    if (!answer) {
      ADD_FAILURE() << "no answer from the provider for " << next;
      return nlohmann::json::object();
    }
    if (answer->status == 200 && next.find("/interaction/") != std::string::npos) {
      // A login or consent form: post it as the browser would.
      const bool login = answer->body.find("value=\"login\"") != std::string::npos;
      // The form's answer replaces the page, so the redirect check below serves both plain steps
      // and posted forms.
      answer = login ? agent.postForm(next, {{"prompt", "login"}, {"login", subject}, {"password", "any"}})
                     : agent.postForm(next, {{"prompt", "consent"}});
      if (!answer) break;
    }
    const std::string location = answer->get_header_value("Location");
    if (answer->status < 300 || answer->status > 399 || location.empty()) {
      ADD_FAILURE() << "unexpected answer " << answer->status << " at " << next << ": " << answer->body;
      return nlohmann::json::object();
    }
    // The redirect target is never requested, so nothing has to listen there: the code is read
    // from the URL itself. From "?code=abc&state=state-1" it takes "abc"; a redirect without a
    // code leaves it empty and ends the loop.
    if (location.rfind(redirectUri, 0) == 0) {
      const auto parsed = url::parseQuery(location.substr(location.find('?') + 1));
      const auto found = parsed.values.find("code");
      if (found != parsed.values.end() && !found->second.empty()) code = found->second.front();
      break;
    }
    next = location;
  }
  if (code.empty()) {
    ADD_FAILURE() << "the provider handed out no code";
    return nlohmann::json::object();
  }
  httplib::Client client(provider.issuer());
  client.set_basic_auth(OidcProviderPeer::kClientId, OidcProviderPeer::kClientSecret);
  // The redirect URI must repeat the one of the authorization request, as the code is bound to it.
  auto token = client.Post(
      "/token",
      httplib::Params{{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirectUri}});
  if (!token || token->status != 200) {
    ADD_FAILURE() << "code exchange failed: " << (token ? token->body : "no answer");
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(token->body);
}

// The fraction is cut off: at 1000.7 an offset of 600 gives 1600. A negative offset gives a time
// in the past, which makes an expired token.
std::int64_t unixTimeIn(std::chrono::seconds offset) {
  return std::chrono::duration_cast<std::chrono::seconds>(
             (std::chrono::system_clock::now() + offset).time_since_epoch())
      .count();
}

std::vector<std::string> oidcTokenArguments(const std::string& idToken,
                                            const std::vector<std::string>& more) {
  std::vector<std::string> args = testing::oidcTokenArguments(idToken, "alice");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::string unsignedIdToken(std::chrono::seconds lifetime, const std::string& subject) {
  return testing::unsignedIdToken(subject, unixTimeIn(lifetime));
}

nlohmann::json readUserEntry(const std::string& path, const std::string& user) {
  kubeconfig::PathOptions paths;
  paths.explicitFile = path;
  const auto config = kubeconfig::loadConfig(paths);
  if (!config) {
    ADD_FAILURE() << config.error().message();
    return nullptr;
  }
  const auto found = config->users.find(user);
  // An absent user gives null without a recorded failure, unlike a kubeconfig that cannot be
  // loaded.
  return found != config->users.end() ? found->second.body : nlohmann::json();
}

std::vector<std::string> execArguments(const std::string& kubeconfigPath, const std::string& user) {
  const nlohmann::json entry = readUserEntry(kubeconfigPath, user);
  // A null entry contains no "exec", so an unknown user is reported here too.
  if (!entry.contains("exec") || !entry["exec"]["args"].is_array()) {
    ADD_FAILURE() << "no exec entry for " << user << ": " << entry.dump();
    return {};
  }
  auto args = entry["exec"]["args"].get<std::vector<std::string>>();
  // The emptiness test must come first, as front() on an empty vector is undefined.
  if (args.empty() || args.front() != "token") {
    ADD_FAILURE() << "the exec entry does not run the token command";
    return {};
  }
  args.erase(args.begin());
  return args;
}

std::vector<std::pair<std::string, std::string>> execEnvironment(const std::string& kubeconfigPath,
                                                                 const std::string& user) {
  const nlohmann::json entry = readUserEntry(kubeconfigPath, user);
  std::vector<std::pair<std::string, std::string>> variables;
  // An entry without "exec" gives an empty list and no recorded failure, unlike execArguments.
  if (!entry.contains("exec") || !entry["exec"]["env"].is_array()) return variables;
  for (const auto& variable : entry["exec"]["env"]) {
    variables.emplace_back(variable.value("name", ""), variable.value("value", ""));
  }
  return variables;
}

std::string variableValue(const std::vector<std::pair<std::string, std::string>>& variables,
                          const std::string& name) {
  for (const auto& [key, value] : variables) {
    if (key == name) return value;
  }
  return "";
}

nlohmann::json parseExecCredential(const std::string& out) {
  // Checked on the raw text because the JSON parser accepts trailing whitespace and would let a
  // final newline pass.
  if (out.empty() || out.back() != '}') return nullptr;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into null.
  auto document = nlohmann::json::parse(out, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return nullptr;
  if (document.value("kind", "") != "ExecCredential" ||
      document.value("apiVersion", "") != "client.authentication.k8s.io/v1beta1") {
    return nullptr;
  }
  if (!document.contains("status") || !document["status"].contains("token")) return nullptr;
  return document;
}

std::pair<std::string, std::string> decodeComboToken(const std::string& token) {
  const auto bytes = base64::decode(token);
  if (!bytes) return {};
  const auto combo = credentials::parseBearerToken(*bytes);
  // The pointer is null when the bearer token holds no combo token, so it is tested before its
  // fields are read.
  if (!combo || combo->GetOidcComboToken() == nullptr) return {};
  return {combo->GetOidcComboToken()->GetIdToken(), combo->GetOidcComboToken()->GetAccessToken()};
}

}  // namespace orvane::token_e2e
