// Logging in without a browser: the yes-or-no question, the line input, the
// remote-bootstrap URL and its checks, and both machines' dialogue against
// the stand-in identity service.
#include "identity/no_browser_flow.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/identity_service_peer.hpp"
#include "support/temp_dir.hpp"
#include "unit/identity/session_test_support.hpp"

namespace orvane::identity {
namespace {

using namespace std::string_literals;
using test_support::Machine;
using test_support::ScriptedInput;

// Ends in a line break, and a rejected answer prints it again, so the transcripts below join one
// copy for each time the question is asked.
const std::string kQuestion = "Do you want to continue (y/N)? \n";

// Each case checks the answer together with everything printed, so an extra prompt or a missing
// line fails even when the answer is right.
TEST(PromptForYesOrNoTest, AnswersTrimmedAndInAnyCase) {
  struct Case {
    std::string name;
    // The typed lines in order. When they run out the next read reports end of input, so an empty
    // list means no answer at all.
    std::vector<std::optional<std::string>> lines;
    bool answer;
    std::string afterWarning;  // what is printed after the warning line
  };
  // Blanks and a trailing carriage return are cut and letters lower-cased before the comparison,
  // which is why " Maybe\t" is reported as 'maybe'. A wrong answer leads to another question,
  // while end of input counts as 'n' and so ends the loop.
  const std::vector<Case> cases{
      {"Y", {"Y"}, true, kQuestion},
      {"yes between blanks", {" yes "}, true, kQuestion},
      {"YES with a carriage return", {"YES\r"}, true, kQuestion},
      {"n", {"n"}, false, kQuestion},
      {"No", {"No"}, false, kQuestion},
      {"empty line, then y",
       {"", "y"},
       true,
       kQuestion + "'' is not a valid response. Please enter 'y' or 'n'.\n" + kQuestion},
      {"other text is named lower-cased",
       {" Maybe\t", "n"},
       false,
       kQuestion + "'maybe' is not a valid response. Please enter 'y' or 'n'.\n" + kQuestion},
      {"end of input", {}, false, kQuestion + "No answer (end of input): taking 'n'.\n"},
      {"end of input after a wrong answer",
       {"x"},
       false,
       kQuestion + "'x' is not a valid response. Please enter 'y' or 'n'.\n" + kQuestion +
           "No answer (end of input): taking 'n'.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedInput input;
    for (const auto& line : c.lines) input.add(line);
    std::ostringstream out;
    EXPECT_EQ(promptForYesOrNo("WARNING TEXT", input, out), c.answer);
    EXPECT_EQ(out.str(), "WARNING TEXT\n" + c.afterWarning);
  }
}

TEST(StreamLineInputTest, ReadsLinesAsTypedUpToTheLimit) {
  // The s suffix keeps the text after the embedded zero byte; a plain literal would be cut off at
  // "bin". The 30 x's form a line longer than the limit of 20 set below.
  std::istringstream stream("code-1\r\n  spaced \t\n\nbin\0ary\r\r\n"s + std::string(30, 'x') +
                            "\nafter\nlast without break");
  StreamLineInput input(stream, 20);
  // One line break goes, with one carriage return before it: "ary\r\r\n" keeps its first \r,
  // giving 8 bytes with the zero. Blanks stay. The overlong line reads as nullopt but is consumed
  // to its end, so the next read gives "after".
  const std::vector<std::optional<std::string>> expected{"code-1",
                                                         "  spaced \t",
                                                         "",
                                                         std::string("bin\0ary\r", 8),
                                                         std::nullopt,
                                                         "after",
                                                         "last without break",
                                                         std::nullopt,
                                                         std::nullopt};
  // The order matters, since each read continues where the last one stopped. The two nullopts at
  // the end show that reading past the end keeps giving the same result.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(input.readLine(), expected[i]);
  }
  std::istringstream empty("");
  EXPECT_EQ(StreamLineInput(empty).readLine(), std::nullopt);
  // The line ending does not count towards the limit: 16 characters fit a limit of 16 although 17
  // stand before the line feed.
  std::istringstream exact(std::string(16, 'y') + "\r\n");
  EXPECT_EQ(StreamLineInput(exact, 16).readLine(), std::string(16, 'y'));
}

TEST(RemoteBootstrapURLTest, BuiltOnTheLoginPageWithTheChallenge) {
  // The verifier is the half of the PKCE pair that has to stay on the machine that made it.
  // Comparing whole URLs below also proves that it is not put into one.
  const codeChallengeRecord pkce{"verifier", "CHALLENGE", "S256"};
  struct Case {
    std::string loginURI;
    std::string audience;
    std::string url;
  };
  // The path segment is appended without doubling a slash, even when the path already ends in the
  // same segment. Parameters of the login URI are kept and the result is sorted by name, so z=1
  // moves behind the challenge. An empty audience adds no parameter.
  const std::vector<Case> cases{
      {"https://qen.example:8443", "",
       "https://qen.example:8443/select-provider?code_challenge=CHALLENGE&code_challenge_method=S256"},
      {"https://qen.example/base/?z=1&a=2", "prod",
       "https://qen.example/base/select-provider?a=2&audience=prod&code_challenge=CHALLENGE&code_challenge_"
       "method=S256&z=1"},
      {"https://qen.example/select-provider", "",
       "https://qen.example/select-provider/"
       "select-provider?code_challenge=CHALLENGE&code_challenge_method=S256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loginURI);
    EXPECT_EQ(buildRemoteBootstrapURL(*url::parseRequestURI(c.loginURI), pkce, c.audience), c.url);
  }
}

TEST(RemoteBootstrapURLTest, ParamsOnlyForTheConfiguredServiceWithAChallengeAndMethod) {
  const url::URL configured = *url::parseRequestURI("https://127.0.0.1:8443/qen");
  const std::string page = "https://127.0.0.1:8443/qen/select-provider";
  struct Case {
    std::string url;
    std::string message;  // empty: accepted
  };
  // Of a repeated parameter the first value counts, so C wins over D. A parameter that is present
  // but empty is reported like an absent one, and a URL without a host is compared as "".
  const std::vector<Case> cases{
      {page + "?code_challenge=C&code_challenge_method=S256&audience=prod", ""},
      {"http://127.0.0.1:8443/elsewhere?code_challenge=C&code_challenge_method=plain", ""},
      {page + "?code_challenge=C&code_challenge=D&code_challenge_method=S256&code_challenge_method=x", ""},
      {"https://127.0.0.1:8444/qen/select-provider?code_challenge=C&code_challenge_method=S256",
       "URL \"127.0.0.1:8444\" does not match config URL \"127.0.0.1:8443\""},
      {"https://127.0.0.1/qen/select-provider?code_challenge=C&code_challenge_method=S256",
       "URL \"127.0.0.1\" does not match config URL \"127.0.0.1:8443\""},
      {"/qen/select-provider?code_challenge=C&code_challenge_method=S256",
       "URL \"\" does not match config URL \"127.0.0.1:8443\""},
      {"select-provider?code_challenge=C",
       "invalid remote bootstrap URL: parse \"select-provider?code_"
       "challenge=C\": invalid URI for request"},
      {"", "invalid remote bootstrap URL: parse \"\": empty url"},
      {page + "?code_challenge_method=S256", "invalid remote bootstrap URL, code challenge is not specified"},
      {page + "?code_challenge=&code_challenge_method=S256",
       "invalid remote bootstrap URL, code challenge is not specified"},
      {page + "?code_challenge=C", "invalid remote bootstrap URL, code challenge method is not specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto params = newFrontChannelParamsFromRemoteBootstrap(secureRandom(), c.url, configured);
    if (!c.message.empty()) {
      ASSERT_FALSE(params);
      EXPECT_EQ(params.error().message(), c.message);
      continue;
    }
    ASSERT_TRUE(params) << params.error().message();
    // The URL is kept exactly as given, its query included, rather than rebuilt from its parts.
    EXPECT_EQ(params->loginURI, c.url);
    EXPECT_EQ(params->codeChallenge, "C");
    EXPECT_EQ(params->sessionNonce.size(), 24U);
  }
  // The same URL twice must give two different nonces, so the nonce cannot be derived from the
  // URL. Using the results unchecked relies on the loop above, which ends the test if this first
  // case is refused.
  auto first = newFrontChannelParamsFromRemoteBootstrap(secureRandom(), cases[0].url, configured);
  auto second = newFrontChannelParamsFromRemoteBootstrap(secureRandom(), cases[0].url, configured);
  EXPECT_EQ(first->audience, "prod");
  EXPECT_EQ(first->codeChallengeMethod, "S256");
  EXPECT_NE(first->sessionNonce, second->sessionNonce);
}

// Both machines in one process against the stand-in service.
class NoBrowserFlowTest : public test_support::IdentityServiceSuite {
 protected:
  // Both machines reach the same service through the same client; what sets them apart is the
  // Machine passed in.
  AuthorizationCodeFlowEnvironment environment(Machine& machine) {
    return test_support::machineEnvironment(machine, service_->client(), systemClock());
  }
  url::URL loginURI() const { return *url::parseRequestURI(service_->baseURL() + "/qen"); }

  // Separate directories keep the machines from sharing files. They must be declared before the
  // machines, which take their paths during construction.
  testing::TempDir dirA_{"orvane-no-browser-a"};
  testing::TempDir dirB_{"orvane-no-browser-b"};
  Machine a_{service_->client(), dirA_.path()};
  Machine b_{service_->client(), dirB_.path()};
};

TEST_F(NoBrowserFlowTest, MachineAPrintsTheCommandAndExchangesTheLineForItsToken) {
  const AuthorizationCodeFlowEnvironment envA = environment(a_);
  const AuthorizationCodeFlowEnvironment envB = environment(b_);
  std::string printedByB;
  // Runs when A's flow asks for its line, so A's command is already printed. B's whole flow
  // happens inside that read, and B's last line is returned as if it had been typed at A.
  a_.input.add([&]() -> std::optional<std::string> {
    const std::string url = test_support::printedRemoteBootstrapURL(a_.out.str());
    EXPECT_EQ(
        a_.out.str(),
        "\n  You are authorizing vessctl CLI without access to a web browser. Please run the following "
        "command on a machine with a web browser and copy its output back here.\n\n  vessctl auth login "
        "--remote-bootstrap=\"" +
            url + "\"\n  \nEnter the output of the above command: \n");
    b_.input.add(" Y ");
    // The third field chooses the role: with a URL the flow acts as B, with an empty one as A. The
    // audience is left empty here because B has to take it from the URL.
    auto handed = authorizationCodeFlow({loginURI(), true, url, ""}, envB);
    // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and this lambda
    // has to return one.
    EXPECT_TRUE(handed) << handed.error().message();
    EXPECT_FALSE(handed && handed->has_value());  // B gets no token
    printedByB = b_.out.str();
    return test_support::lastLine(printedByB);
  });

  // A exchanges the code that B printed, so a token here shows that the code fits the challenge A
  // put into its URL.
  auto record = authorizationCodeFlow({loginURI(), true, "", "prod"}, envA);
  ASSERT_TRUE(record) << record.error().message();
  ASSERT_TRUE(record->has_value());
  EXPECT_FALSE((*record)->Token.empty());
  EXPECT_TRUE(a_.browser.opened.empty());

  // B: the question, its browser on the page A named with B's own nonce, then
  // the copy-back text and the code alone on the last line.
  ASSERT_EQ(b_.browser.opened.size(), 1U);
  const url::URL page = *url::parseRequestURI(b_.browser.opened[0]);
  const auto query = url::parseQuery(page.rawQuery).values;
  EXPECT_EQ(page.path, "/qen/select-provider");
  // B was started with an empty audience, so "prod" can have come only through the URL that A
  // printed.
  EXPECT_EQ(query.at("audience"), std::vector<std::string>{"prod"});
  EXPECT_EQ(query.at("nonce")[0].size(), 24U);
  // The code has to stand alone on the last line, because that line is what A receives.
  const std::string code = test_support::lastLine(printedByB);
  EXPECT_TRUE(code.starts_with("code-")) << printedByB;
  EXPECT_TRUE(printedByB.starts_with(
      "DO NOT PROCEED UNLESS YOU ARE BOOTSTRAPPING VESSCTL ON A TRUSTED MACHINE WITHOUT A WEB BROWSER AND "
      "THE "
      "ABOVE COMMAND WAS THE OUTPUT OF 'vessctl auth login --no-browser' FROM THE TRUSTED MACHINE.\n" +
      kQuestion + "Your browser has been opened to visit:\n\n" + b_.browser.opened[0] + "\n"))
      << printedByB;
  EXPECT_TRUE(printedByB.ends_with(
      "\nCopy the following line back to the vessctl CLI waiting to continue the login flow.\n\nWARNING: The "
      "following line enables access to your Pellan resources. ONLY COPY IT TO A MACHINE YOU TRUST AND RAN "
      "'vessctl auth login --no-browser' EARLY ON.\n\n\n" +
      code + "\n"))
      << printedByB;
}

TEST_F(NoBrowserFlowTest, MachineASendsWhateverWasTypedNothingMeansAnEmptyCode) {
  struct Case {
    std::string name;
    std::optional<std::string> line;
    std::string sentCode;
  };
  // A neither trims nor checks the line: the blanks at both ends of the 9-byte value must reach
  // the service. End of input is sent as an empty code, just like an empty line.
  const std::vector<Case> cases{
      {"empty line", "", ""},
      {"end of input", std::nullopt, ""},
      {"binary, sent as typed", std::string(" \x01\xff code ", 9), std::string(" \x01\xff code ", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->control("reset");
    a_.input.add(c.line);
    auto record = authorizationCodeFlow({loginURI(), true, "", ""}, environment(a_));
    ASSERT_FALSE(record);
    EXPECT_TRUE(
        record.error().message().starts_with("could not authenticate: token exchange failed, server "
                                             "responded with: \"invalid_"))
        << record.error().message();
    const nlohmann::json log = service_->log();
    // Exactly one request, the token exchange: a refused code is not retried. The reset at the top
    // of the loop keeps earlier cases out of this log.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["path"], "/qen/oauth/v1alpha1/token");
    // The form body is decoded before comparing, so this checks the bytes the service would see,
    // not how they were escaped.
    EXPECT_EQ(url::parseQuery(log[0]["body"].get<std::string>()).values.at("code"),
              std::vector<std::string>{c.sentCode});
  }
}

TEST_F(NoBrowserFlowTest, MachineBStopsBeforeAnythingStartsWhenDeclinedOrForAnotherService) {
  const std::string base = service_->baseURL() + "/qen/select-provider";
  const std::string portless = "https://127.0.0.1/qen/select-provider";
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> answer;
    std::string message;  // empty: no error
  };
  // Declining, or input that ends, is a success without a token and not an error. The bad URLs are
  // paired with a yes, so that it is the URL check that stops the flow.
  const std::vector<Case> cases{
      {"declined", base + "?code_challenge=C&code_challenge_method=S256", "n", ""},
      {"input ended", base + "?code_challenge=C&code_challenge_method=S256", std::nullopt, ""},
      {"another service", portless + "?code_challenge=C&code_challenge_method=S256", "y",
       "could not get an authorization code: URL \"127.0.0.1\" does not match config URL \"" +
           loginURI().host + "\""},
      {"no method", base + "?code_challenge=C", "yes",
       "could not get an authorization code: invalid remote bootstrap URL, code challenge method is not "
       "specified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->control("reset");
    // The machine is shared by all cases, so its output is emptied to keep the search below to the
    // current case.
    b_.out.str("");
    b_.input.add(c.answer);
    auto result = authorizationCodeFlow({loginURI(), true, c.url, ""}, environment(b_));
    if (c.message.empty()) {
      ASSERT_TRUE(result) << result.error().message();
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(b_.out.str().find("Copy the following line"), std::string::npos);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
    EXPECT_TRUE(b_.browser.opened.empty());
    EXPECT_TRUE(service_->log().empty());
  }
}

}  // namespace
}  // namespace orvane::identity
