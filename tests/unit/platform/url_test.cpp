/*
 * Runs tables of literal URLs, references, queries and paths through the functions of
 * platform/url.hpp and compares the results with fixed text. The parse tests check the fields of a
 * parsed URL and then write it back with toString(), so both directions must agree on what is
 * decoded and what stays raw. Resolution builds on parse, and the query and escape tests feed the
 * output of one direction into the other. The tests share no state, and each table row traces its
 * input or expected text so that a failing row can be told apart.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace orvane::url {
namespace {

TEST(Url, ParseRequestUriReadsEveryPart) {
  const struct {
    std::string raw;
    // hostname and port are derived from host, which keeps its brackets and port: "[::1]:80" gives
    // "::1" and "80". The path is compared decoded and rawQuery as it was sent.
    std::string scheme, host, hostname, port, path, rawQuery, written;
  } cases[] = {
      {"HTTPS://Example.COM:8443/a%20b?x=y", "https", "Example.COM:8443", "Example.COM", "8443", "/a b",
       "x=y", "https://Example.COM:8443/a%20b?x=y"},
      {"http://[::1]:80/", "http", "[::1]:80", "::1", "80", "/", "", "http://[::1]:80/"},
      {"https://host", "https", "host", "host", "", "", "", "https://host"},
      {"/absolute/path?q", "", "", "", "", "/absolute/path", "q", "/absolute/path?q"},
      // No fragment in request form: '#' stays in the query.
      {"http://h/p?q=1#f", "http", "h", "h", "", "/p", "q=1#f", "http://h/p?q=1#f"},
      {"https://h/v1/token/rc:defer", "https", "h", "h", "", "/v1/token/rc:defer", "",
       "https://h/v1/token/rc:defer"},
      {"http://h/a%2Fb", "http", "h", "h", "", "/a/b", "", "http://h/a%2Fb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto url = parseRequestURI(c.raw);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->hostname(), c.hostname);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->rawQuery, c.rawQuery);
    // The decoded path is not enough to write the URL back: "/a%2Fb" decodes to "/a/b", yet must
    // be written with its %2F again.
    EXPECT_EQ(url->toString(), c.written);
  }
}

TEST(Url, ParseErrorsReadLikeGo) {
  const struct {
    std::string raw;
    // The message quotes the input in escaped form. In the control character row the input holds a
    // real line break, while the raw string here expects a backslash followed by n.
    std::string message;
  } cases[] = {
      {"relative/path", R"(parse "relative/path": invalid URI for request)"},
      {"", R"(parse "": empty url)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"https://h:abc/", R"(parse "https://h:abc/": invalid port ":abc" after host)"},
      {"http://a b.com/", R"(parse "http://a b.com/": invalid character " " in host name)"},
      {"http://x/%zz", R"(parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(parse "http://x/%4": invalid URL escape "%4")"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto url = parseRequestURI(c.raw);
    // Stops the test here, because error() is read next and a successful result has none to give.
    ASSERT_FALSE(url.has_value());
    EXPECT_EQ(url.error().message(), c.message);
  }
}

TEST(Url, ParseReadsReferencesAndUserInfo) {
  // parse accepts relative references, which parseRequestURI rejects, and splits off the fragment,
  // which it also decodes.
  const auto reference = parse("../x?y#z%20w");
  ASSERT_TRUE(reference.has_value()) << reference.error().message();
  EXPECT_EQ(reference->path, "../x");
  EXPECT_EQ(reference->rawQuery, "y");
  EXPECT_EQ(reference->fragment, "z w");
  EXPECT_EQ(reference->toString(), "../x?y#z%20w");

  const auto withUser = parse("http://user:pa%20ss@h/");
  ASSERT_TRUE(withUser.has_value()) << withUser.error().message();
  ASSERT_TRUE(withUser->user.has_value());
  EXPECT_EQ(withUser->user->username, "user");
  EXPECT_EQ(withUser->user->password, "pa ss");
  EXPECT_EQ(withUser->toString(), "http://user:pa%20ss@h/");
  // The password is masked while the user name stays readable; toString() above still writes the
  // password in full.
  EXPECT_EQ(withUser->redacted(), "http://user:***@h/");

  const auto opaque = parse("mailto:someone@example.com");
  ASSERT_TRUE(opaque.has_value());
  // No slash follows the scheme's colon, so the rest is kept whole as opaque instead of being
  // split into user, host and path.
  EXPECT_EQ(opaque->opaque, "someone@example.com");
  EXPECT_EQ(opaque->toString(), "mailto:someone@example.com");

  // A scheme cannot start with a digit, so "1a:" is read as part of a path, where a colon in the
  // first segment would be ambiguous.
  const auto colon = parse("1a:b");
  ASSERT_FALSE(colon.has_value());
  EXPECT_EQ(colon.error().message(), R"(parse "1a:b": first path segment in URL cannot contain colon)");
}

TEST(Url, ResolveReferenceFollowsRfc3986) {
  const auto base = parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.has_value());
  // A relative path replaces what follows the last slash of the base, so "../g" becomes /b/c/../g
  // and then /b/g. Surplus ".." segments stop at the root, dot segments inside a query are left
  // alone, and an empty reference keeps the base's query.
  const std::pair<std::string, std::string> cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"https://other:8443/x/../y", "https://other:8443/y"},
  };
  for (const auto& [reference, expected] : cases) {
    SCOPED_TRACE(reference);
    const auto parsed = parse(reference);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(resolveReference(*base, *parsed).toString(), expected);
  }
}

TEST(Url, QueryParsingAndEncoding) {
  const auto parsed = parseQuery("b=2&a=1&a=x+y&c=%41&&flag");
  EXPECT_FALSE(parsed.error.has_value());
  // Repeated keys collect their values in input order, the empty pair between the two ampersands
  // is skipped, and a key without "=" gets one empty value.
  const Values expected{{"a", {"1", "x y"}}, {"b", {"2"}}, {"c", {"A"}}, {"flag", {""}}};
  EXPECT_EQ(parsed.values, expected);
  EXPECT_EQ(encodeQuery(parsed.values), "a=1&a=x+y&b=2&c=A&flag=");

  // A bad pair is dropped and reported while the others are still returned, so callers get values
  // and an error together. The semicolon spoils the whole piece up to the next "&", so both a and
  // b are lost.
  const struct {
    std::string query;
    Values values;
    std::string error;
  } faulty[] = {
      {"a=%zz&b=1", {{"b", {"1"}}}, R"(invalid URL escape "%zz")"},
      {"a=1;b=2&c=3", {{"c", {"3"}}}, "invalid semicolon separator in query"},
  };
  for (const auto& c : faulty) {
    SCOPED_TRACE(c.query);
    const auto result = parseQuery(c.query);
    EXPECT_EQ(result.values, c.values);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->message(), c.error);
  }

  // Given out of order on purpose: the encoded form is expected in key order, and an empty value
  // still writes its "=".
  const Values form{
      {"redirect_uri", {"http://localhost:8000/callback"}}, {"audience", {""}}, {"scope", {"openid email"}}};
  EXPECT_EQ(encodeQuery(form),
            "audience=&redirect_uri=http%3A%2F%2Flocalhost%3A8000%2Fcallback&scope=openid+email");
  EXPECT_EQ(encodeQuery({}), "");
}

TEST(Url, EscapingMatchesGo) {
  // The two escapers differ: a space becomes "+" in a query but %20 in a path, and a path keeps
  // "&", "=", "+", ":" and "@". Both escape "/", since the path form covers a single segment.
  const struct {
    std::string text, query, path;
  } cases[] = {
      {"a b&c=d/\xC3\xA9", "a+b%26c%3Dd%2F%C3%A9", "a%20b&c=d%2F%C3%A9"},
      {"-_.~", "-_.~", "-_.~"},
      {"a+b?c;d,e:f@g", "a%2Bb%3Fc%3Bd%2Ce%3Af%40g", "a+b%3Fc%3Bd%2Ce:f@g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(queryEscape(c.text), c.query);
    EXPECT_EQ(pathEscape(c.text), c.path);
    // The fallback text turns a failed unescape into an ordinary mismatch that shows up in the
    // output.
    EXPECT_EQ(queryUnescape(c.query).value_or("<error>"), c.text);
    EXPECT_EQ(pathUnescape(c.path).value_or("<error>"), c.text);
  }
  // Plus means a space only in queries; in a path it stands for itself.
  EXPECT_EQ(pathUnescape("a+b").value_or("<error>"), "a+b");
}

TEST(Url, CleanAndJoinPaths) {
  // A ".." cancels the segment before it, is dropped at the root, and is kept when a relative path
  // has nothing left to cancel: "abc/../.." leaves "..".
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a/b/../c", "a/c"},
      {"/../a", "/a"},
      {"../../a", "../../a"},
      {"a//b", "a/b"},
      {"/", "/"},
      {"./", "."},
      {"/abc/./def/../..", "/"},
      {"abc/../..", ".."},
      {"a/./b/.", "a/b"},
  };
  for (const auto& [path, expected] : clean) {
    SCOPED_TRACE(path);
    EXPECT_EQ(cleanPath(path), expected);
  }
  // The joined result is cleaned, which removes doubled and trailing slashes, but joining nothing
  // but empty elements gives "" and not the "." that cleanPath returns.
  const std::pair<std::vector<std::string>, std::string> joins[] = {
      {{"a", "b"}, "a/b"},
      {{"", ""}, ""},
      {{"", "v1/admin/sessions:list"}, "v1/admin/sessions:list"},
      {{"/login/", "/sts/v1/token"}, "/login/sts/v1/token"},
      {{"a/", ""}, "a"},
      {{"/", "x/.."}, "/"},
  };
  for (const auto& [elements, expected] : joins) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(joinPath(elements), expected);
  }
}

}  // namespace
}  // namespace orvane::url
