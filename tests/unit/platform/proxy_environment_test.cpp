/*
 * Checks how a proxy is chosen for a URL and how the settings behind that choice are read. The
 * first two tests hand proxyFor() a ProxyEnvironment built in the table, so they don't depend on
 * the variables of the process; one covers the choices, the other the settings that give an error.
 * The last test sets real variables and reads them with fromProcess().
 */
#include "platform/proxy_environment.hpp"

#include <gtest/gtest.h>

#include "support/scoped_environment.hpp"

namespace orvane::http {
namespace {

TEST(ProxyEnvironment, DecidesAsGoDoes) {
  const std::string proxy = "http://proxy:3128";
  const struct {
    std::string name;
    // Filled in this order: proxy for http, proxy for https, list of excluded hosts, and whether
    // the process runs as a CGI program.
    ProxyEnvironment environment;
    std::string target;
    std::string chosen;  // "" for a direct connection
  } cases[] = {
      {"https proxy for https", {"", proxy, "", false}, "https://api.example.com/", proxy},
      {"no https proxy for http", {"", proxy, "", false}, "http://api.example.com/", ""},
      {"http proxy without scheme",
       {"proxy:8080", "", "", false},
       "http://api.example.com/",
       "http://proxy:8080"},
      {"other scheme", {proxy, proxy, "", false}, "ftp://api.example.com/", ""},
      {"localhost", {"", proxy, "", false}, "https://localhost:8443/", ""},
      {"loopback IPv4", {"", proxy, "", false}, "https://127.5.5.5/", ""},
      {"loopback IPv6", {"", proxy, "", false}, "https://[::1]:8443/", ""},
      {"localhost subdomain is proxied", {"", proxy, "", false}, "https://svc.localhost/", proxy},
      {"domain and its subdomains", {"", proxy, "example.com", false}, "https://api.example.com/", ""},
      {"domain itself", {"", proxy, "example.com", false}, "https://example.com/", ""},
      {"suffix that is no subdomain", {"", proxy, "example.com", false}, "https://notexample.com/", proxy},
      {"leading dot excludes the domain itself",
       {"", proxy, ".example.com", false},
       "https://example.com/",
       proxy},
      {"leading dot", {"", proxy, ".example.com", false}, "https://a.example.com/", ""},
      {"leading star", {"", proxy, "*.example.com", false}, "https://a.example.com/", ""},
      {"port matches", {"", proxy, "example.com:8443", false}, "https://example.com:8443/", ""},
      {"default port differs", {"", proxy, "example.com:8443", false}, "https://example.com/", proxy},
      {"CIDR", {"", proxy, "10.0.0.0/8", false}, "https://10.1.2.3/", ""},
      {"outside the CIDR", {"", proxy, "10.0.0.0/8", false}, "https://11.0.0.1/", proxy},
      {"IPv6 CIDR", {"", proxy, "2001:db8::/32", false}, "https://[2001:db8::1]/", ""},
      {"IP address", {"", proxy, "192.168.1.5", false}, "https://192.168.1.5:9443/", ""},
      {"IP address and port", {"", proxy, "192.168.1.5:443", false}, "https://192.168.1.5/", ""},
      {"IP address and other port", {"", proxy, "192.168.1.5:80", false}, "https://192.168.1.5/", proxy},
      {"spaces and capitals", {"", proxy, " other , A.Example.COM ", false}, "https://a.example.com/", ""},
      {"host in capitals", {"", proxy, "example.com", false}, "https://API.EXAMPLE.COM/", ""},
      {"star", {"", proxy, "*", false}, "https://anything.test/", ""},
      {"empty entries", {"", proxy, ",,", false}, "https://api.example.com/", proxy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = url::parse(c.target);
    ASSERT_TRUE(target.has_value());
    const auto chosen = proxyFor(c.environment, *target);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message();
    EXPECT_EQ(chosen->has_value() ? (*chosen)->toString() : "", c.chosen);
  }
}

// Each target has the scheme whose setting is faulty, so that setting is the one consulted. CGI
// servers pass a request's Proxy header on as HTTP_PROXY, so there the variable may hold what a
// client sent, and proxyFor() gives an error instead of connecting directly.
TEST(ProxyEnvironment, RejectsUnusableSettings) {
  const struct {
    std::string name;
    ProxyEnvironment environment;
    std::string target;
    std::string message;
  } cases[] = {
      {"not a URL",
       {"", "%zz", "", false},
       "https://example.com/",
       R"(invalid proxy address "%zz": parse "%zz": invalid URL escape "%zz")"},
      {"HTTP_PROXY in a CGI environment",
       {"http://proxy:1", "", "", true},
       "http://example.com/",
       "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chosen = proxyFor(c.environment, *url::parse(c.target));
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error().message(), c.message);
  }
}

TEST(ProxyEnvironment, UpperCaseNamesWinUnlessEmpty) {
  const struct {
    std::string name;
    // nullopt is a variable that isn't set, "" one that is set but empty. Either way the
    // lower-case name gets its turn.
    std::optional<std::string> upper, lower;
    std::string expected;
  } cases[] = {
      {"upper only", "http://up:1", std::nullopt, "http://up:1"},
      {"lower only", std::nullopt, "http://low:1", "http://low:1"},
      {"both", "http://up:1", "http://low:1", "http://up:1"},
      {"empty upper", "", "http://low:1", "http://low:1"},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to stay alive until fromProcess() has read the variables. Being made inside the loop, it
    // gives each case its own values.
    const orvane::testing::ScopedEnvironment environment(
        {{"HTTPS_PROXY", c.upper}, {"https_proxy", c.lower}, {"NO_PROXY", "a"}, {"no_proxy", "b"}});
    const auto read = ProxyEnvironment::fromProcess();
    EXPECT_EQ(read.httpsProxy, c.expected);
    // The exclusion list follows the same precedence: "a" from the upper-case name wins over "b".
    EXPECT_EQ(read.noProxy, "a");
  }
}

}  // namespace
}  // namespace orvane::http
