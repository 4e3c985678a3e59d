// The client's session operations against the stand-in identity service of
// tests/peers, with the real credential store in home directories of the
// tests' own: logging in (in the browser and from a machine without one),
// logging out, the service-account and RC token exchanges, and the
// administrator's sessions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "credstore/login_token_store.hpp"
#include "credstore/sts_token_store.hpp"
#include "identity/identity_errors.hpp"
#include "support/identity_service_peer.hpp"
#include "support/temp_dir.hpp"
#include "unit/identity/session_test_support.hpp"

namespace orvane::identity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::IdentityServicePeer;
using test_support::Machine;

// Gives each test a fixed time, two machines with separate homes, and helpers that act on both
// sides of a client: they plant tokens in a home beforehand, and read the files and the service's
// request log afterwards. The member initializers below use service_, so it must be set before the
// fixture object is constructed; SetUp would be too late.
class ClientSessionsTest : public test_support::IdentityServiceSuite {
 protected:
  // A client on `machine` whose own clock is `clientClock`; the service's
  // answers count from clock_.
  QenClient client(Machine& machine, const Clock& clientClock) {
    // The "/qen" added here is part of the logged paths, as in "/qen/v1/admin/sessions:list",
    // whereas the login and token exchange endpoints lie outside it.
    return test_support::machineClient(machine, service_->client(), service_->baseURL() + "/qen", clock_,
                                       clientClock);
  }
  QenClient client(Machine& machine) { return client(machine, clock_); }

  credstore::StoreEnvironment storeEnvironment(const Machine& machine) {
    credstore::StoreEnvironment environment;
    // The home is captured as a string of its own, so the function does not depend on the machine
    // object. The clock and the logger are plain pointers, and a store made from this environment
    // must not be used after the fixture is gone.
    environment.homeDirectory = [home = machine.home.string()]() -> Result<std::string> { return home; };
    environment.clock = &clock_;
    environment.logger = &processLogger();
    return environment;
  }
  credstore::LoginTokenJSONStore loginStore(const Machine& machine) {
    return credstore::LoginTokenJSONStore(credstore::kStoreDirectory, credstore::kLoginTokenFileName,
                                          storeEnvironment(machine));
  }
  // Keeps `token` as the machine's login token, valid for an hour.
  void storeLoginToken(const Machine& machine, const std::string& token) {
    // ASSERT needs a function returning void and leaves this helper only, so a test goes on after
    // a failed store. The expiry is 01:00 UTC on the fixture's day.
    ASSERT_TRUE(loginStore(machine).StoreToken(credstore::LoginTokenRecord{token, now_ + 1h}));
  }
  // Keeps an audience token on the machine, as an earlier login would have.
  void storeAudienceToken(const Machine& machine) {
    credstore::STSTokenJSONStore store(credstore::kStoreDirectory, credstore::kSTSTokenFileName,
                                       storeEnvironment(machine));
    // The record is for "prod", the audience the tests ask for later, so a leftover entry could be
    // mistaken for a fresh exchange unless its file is checked first.
    ASSERT_TRUE(store.StoreToken(credstore::STSTokenRecord{"prod", "old-token", now_ + 1h}));
  }
  static fs::path loginFile(const Machine& machine) {
    // Spelled out instead of built from the store's constants, so the tests also pin where the
    // file lies on disk. If the location moved, checks that the file exists would fail, but checks
    // that it is gone would pass without proving anything.
    return machine.home / ".qen/vessctl/login_token_store.json";
  }
  static fs::path stsFile(const Machine& machine) {
    return machine.home / ".qen/vessctl/sts_token_store.json";
  }

  // The form field `key` of the last logged request to a path ending in `path`.
  std::string lastFormField(const std::string& path, const std::string& key) {
    // Three outcomes can be told apart: an empty string if no request matched (or the field was
    // sent empty), "(absent)" if the last match lacked the field, and otherwise its first value.
    // Later matches overwrite earlier ones, so after two requests to the path the second one
    // counts.
    std::string field;
    for (const auto& entry : service_->log()) {
      const std::string logged = entry["path"];
      if (!logged.ends_with(path)) continue;
      const auto values = url::parseQuery(entry["body"].get<std::string>()).values;
      const auto found = values.find(key);
      field = found == values.end() ? "(absent)" : found->second.front();
    }
    return field;
  }

  // Midnight UTC on 1 June 2026. Declared ahead of clock_, and the directories ahead of the
  // machines, because members are initialized in this order and the later ones are built from the
  // earlier.
  const std::chrono::system_clock::time_point now_{std::chrono::sys_days{std::chrono::June / 1 / 2026}};
  FixedClock clock_{now_};
  testing::TempDir dirA_{"orvane-sessions-a"};
  testing::TempDir dirB_{"orvane-sessions-b"};
  Machine machineA_{service_->client(), dirA_.path()};
  Machine machineB_{service_->client(), dirB_.path()};
};

TEST_F(ClientSessionsTest, SSOLoginKeepsTheLoginTokenAndDropsTheAudienceTokensInBothWays) {
  // With a browser on this machine, and from machine A without one: B's
  // RemoteBootstrap prints the code that is then typed in on A.
  for (const NoBrowser noBrowser : {NoBrowser::off, NoBrowser::on}) {
    SCOPED_TRACE(noBrowser == NoBrowser::on ? "without a browser" : "in the browser");
    // Both passes get homes of their own, so files left by the first cannot satisfy or spoil the
    // checks of the second.
    const testing::TempDir homeA("orvane-sessions-a");
    const testing::TempDir homeB("orvane-sessions-b");
    Machine a(service_->client(), homeA.path());
    Machine b(service_->client(), homeB.path());
    storeAudienceToken(a);
    QenClient clientA = client(a);
    QenClient clientB = client(b);
    // Answers A's prompt for the code. By then A has printed the URL, which B opens after its "y"
    // has been queued as the answer to its own question, and the last line B prints is the code
    // handed back. In the browser pass B's browser must stay unused.
    a.input.add([&]() -> std::optional<std::string> {
      const std::string url = test_support::printedRemoteBootstrapURL(a.out.str());
      b.input.add("y");
      auto handed = clientB.RemoteBootstrap(url);
      // EXPECT, since ASSERT would return without a value, which a lambda returning an optional
      // does not allow.
      EXPECT_TRUE(handed) << handed.error().message();
      return test_support::lastLine(b.out.str());
    });

    auto login = clientA.SSOLogin(noBrowser);
    ASSERT_TRUE(login) << login.error().message();
    EXPECT_TRUE(a.out.str().ends_with("You are now logged in.\n")) << a.out.str();
    // Exactly one browser opens in each pass: A's own, or B's when A has none.
    EXPECT_EQ(a.browser.opened.size(), noBrowser == NoBrowser::on ? 0U : 1U);
    EXPECT_EQ(b.browser.opened.size(), noBrowser == NoBrowser::on ? 1U : 0U);
    EXPECT_FALSE(fs::exists(stsFile(a)));
    EXPECT_FALSE(fs::exists(homeB.path() / ".qen"));  // B obtains and stores nothing

    // The stored login token is one the service accepts.
    auto stored = loginStore(a).ReadToken(credstore::LoginTokenRecordKey{});
    ASSERT_TRUE(stored) << stored.error().message();
    // The service grants 3600 seconds counted from clock_, which the client shares here, so the
    // stored expiry can be compared exactly.
    EXPECT_EQ(std::get<credstore::LoginTokenRecord>(*stored).ExpiryTime, now_ + 3600s);
    // The audience file was just seen to be gone, so this has to go to the service with the stored
    // login token.
    auto exchanged = clientA.FetchAudiencedToken("prod", StoredLogin::on);
    EXPECT_TRUE(exchanged) << exchanged.error().message();
  }
}

TEST_F(ClientSessionsTest, SSOLoginOfAnExpiredTokenStoresNothing) {
  storeAudienceToken(machineA_);
  FixedClock later(now_ + 2h);  // the service's hour is over on the client's clock
  QenClient qen = client(machineA_, later);
  // The token ends at 01:00 while the client's clock says 02:00. The expiry has to be checked
  // before anything is written or dropped: no login file appears, and the audience tokens of the
  // earlier login stay.
  auto login = qen.SSOLogin(NoBrowser::off);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(), "received expired login token");
  EXPECT_FALSE(fs::exists(loginFile(machineA_)));
  EXPECT_TRUE(fs::exists(stsFile(machineA_)));
  EXPECT_EQ(machineA_.out.str().find("You are now logged in."), std::string::npos);
}

TEST_F(ClientSessionsTest, SSOLoginFailureIsALoginError) {
  // The token endpoint now answers 400, so the login fails at the last exchange, after the browser
  // step.
  service_->control("switch", {{"endpoint", "/oauth/v1alpha1/token"}, {"answer", "400-json"}});
  QenClient qen = client(machineA_);
  auto login = qen.SSOLogin(NoBrowser::off);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message(),
            "unable to perform SSO login: could not authenticate: token exchange failed, server responded "
            "with: \"invalid_request switched off by the test\"");
  // The type is looked for in the error itself, so callers can recognize a failed login without
  // comparing message text.
  EXPECT_NE(errorAs<ErrorLogin>(login.error()), nullptr);
  EXPECT_FALSE(fs::exists(loginFile(machineA_)));
}

TEST_F(ClientSessionsTest, SSOLogoutRevokesAndRemovesBothFiles) {
  // Obtained straight from the service, without a login. The flag says whether the user is an
  // administrator.
  const std::string token = service_->loginToken("alice", false);
  storeLoginToken(machineA_, token);
  storeAudienceToken(machineA_);
  QenClient qen = client(machineA_);

  auto logout = qen.SSOLogout();
  ASSERT_TRUE(logout) << logout.error().message();
  // The log shows that the very token from the file was sent for revocation. The missing files
  // below would not prove that, as they could be deleted without any request.
  EXPECT_EQ(lastFormField("/oauth/v1alpha1/revoke", "token"), token);
  EXPECT_EQ(lastFormField("/oauth/v1alpha1/revoke", "token_type_hint"), "login_token");
  EXPECT_FALSE(fs::exists(loginFile(machineA_)));
  EXPECT_FALSE(fs::exists(stsFile(machineA_)));
  // The service no longer accepts the token.
  storeLoginToken(machineA_, token);
  auto exchanged = qen.FetchAudiencedToken("prod", StoredLogin::on);
  ASSERT_FALSE(exchanged);
  EXPECT_NE(exchanged.error().message().find("subject token is not valid"), std::string::npos);

  // Nothing stored any more.
  ASSERT_TRUE(loginStore(machineA_).RemoveToken(credstore::LoginTokenRecordKey{}));
  auto again = qen.SSOLogout();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "no active sessions found on this machine");
  EXPECT_TRUE(isError(again.error(), ErrNoActiveSessions()));
}

TEST_F(ClientSessionsTest, SSOLogoutThatCannotRevokeOrReadKeepsTheLocalTokens) {
  storeLoginToken(machineA_, service_->loginToken("alice", false));
  storeAudienceToken(machineA_);
  QenClient qen = client(machineA_);
  // With revocation refused, the files must stay: the token is still valid at the service, and
  // deleting the local copy would leave nothing to revoke it with later.
  service_->control("switch", {{"endpoint", "/oauth/v1alpha1/revoke"}, {"answer", "400-json"}});
  auto logout = qen.SSOLogout();
  ASSERT_FALSE(logout);
  EXPECT_EQ(
      logout.error().message(),
      "revoke Login Token: revocation failure: server responded with: \"invalid_request switched off by "
      "the test\"");
  EXPECT_TRUE(fs::exists(loginFile(machineA_)));
  EXPECT_TRUE(fs::exists(stsFile(machineA_)));

  // A damaged login-token file: named, and nothing sent or removed.
  service_->control("reset");
  // The text breaks off after a key, so it cannot be read as JSON. The temporary stream is closed
  // at the end of the statement, so the damage is on disk before the logout reads the file.
  std::ofstream(loginFile(machineA_), std::ios::trunc) << "{\"version\":\"1\",\"token\":";
  auto damaged = qen.SSOLogout();
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().message().starts_with(
      "read from Login Token store: unable to read login token credstore file contents: "))
      << damaged.error().message();
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(fs::exists(loginFile(machineA_)));
  EXPECT_TRUE(fs::exists(stsFile(machineA_)));
}

TEST_F(ClientSessionsTest, ServiceAccountAndRCTokensAreExchangedWithAndWithoutActor) {
  QenClient qen = client(machineA_);
  auto sa = qen.KubernetesSATokenExchange(IdentityServicePeer::kServiceAccountToken, "prod");
  ASSERT_TRUE(sa) << sa.error().message();
  EXPECT_FALSE(sa->AccessToken.empty());
  EXPECT_EQ(sa->IssuedTokenType, "urn:ietf:params:oauth:token-type:access_token");
  EXPECT_EQ(sa->SubjectTokenType, "Bearer");
  EXPECT_EQ(sa->ExpiresIn, 3600);
  EXPECT_EQ(lastFormField("/sts/v1/token", "subject_token_type"),
            "urn:k8s:params:oauth:token-type:serviceaccount");

  // Makes "rc-1" known to the service. Without this the exchanges below would be refused like
  // "rc-unknown" at the end of the test.
  service_->control("rc", {{"rc_token", "rc-1"}});
  struct Case {
    std::string name;
    std::string actor;
    std::string sentActorType;
  };
  // Without an actor the type field must be left out of the form altogether; sending it empty
  // would give "" instead of "(absent)".
  const std::vector<Case> cases{
      {"with the service account as actor", IdentityServicePeer::kServiceAccountToken,
       "urn:k8s:params:oauth:token-type:serviceaccount"},
      {"without an actor", "", "(absent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The braces give the RC token, the actor token and the audience. The first is sent as a JWT,
    // unlike the service account token above, which has a type of its own.
    auto rc = qen.DelegatedRCTokenExchange({"rc-1", c.actor, "prod"});
    ASSERT_TRUE(rc) << rc.error().message();
    EXPECT_FALSE(rc->AccessToken.empty());
    EXPECT_EQ(rc->TokenType, "Bearer");
    EXPECT_EQ(rc->ExpiresIn, 3600);
    EXPECT_EQ(lastFormField("/sts/v1/token", "subject_token_type"), "urn:ietf:params:oauth:token-type:jwt");
    EXPECT_EQ(lastFormField("/sts/v1/token", "actor_token_type"), c.sentActorType);
  }

  // Both refusals carry the same answer from the service, so the differing beginnings are what
  // tells a reader which exchange failed.
  auto refusedSA = qen.KubernetesSATokenExchange("not-a-service-account", "prod");
  ASSERT_FALSE(refusedSA);
  EXPECT_EQ(refusedSA.error().message(),
            "failed to exchange Kubernetes service account token for an STS token: token exchange failed, "
            "server responded with 400 Bad Request Error: invalid_grant: subject token is not valid");
  auto refusedRC = qen.DelegatedRCTokenExchange({"rc-unknown", "", "prod"});
  ASSERT_FALSE(refusedRC);
  EXPECT_EQ(
      refusedRC.error().message(),
      "failed to exchange an RC token for an STS token: token exchange failed, server responded with 400 "
      "Bad Request Error: invalid_grant: subject token is not valid");
}

TEST_F(ClientSessionsTest, DeferredRCTokenComesBackUndeferred) {
  service_->control("rc", {{"rc_token", "rc-2"}});
  QenClient qen = client(machineA_);
  DeferRCTokenParams params;
  params.RCToken = "rc-2";
  params.KubernetesSAToken = IdentityServicePeer::kServiceAccountToken;
  params.Delegates = std::map<std::string, std::vector<std::string>>{{"ns", {"builder"}}};
  params.ExpiryWindow = 90s;
  auto deferred = qen.DeferRCToken(params);
  ASSERT_TRUE(deferred) << deferred.error().message();
  // The deferred token's content is not examined. What counts is the round trip: handing it back
  // with the same service account token has to yield "rc-2" again.
  EXPECT_FALSE(deferred->DeferredRCToken.empty());
  auto undeferred =
      qen.UndeferRCToken({deferred->DeferredRCToken, IdentityServicePeer::kServiceAccountToken});
  ASSERT_TRUE(undeferred) << undeferred.error().message();
  EXPECT_EQ(undeferred->RCToken, "rc-2");

  // The other parameters stay as they were in the successful call, so the refusal can only be due
  // to the RC token.
  params.RCToken = "rc-unknown";
  auto refused = qen.DeferRCToken(params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "failed to defer the RC token: server responded with error: code=7, message=\"RC token not "
            "accepted\": request was denied");
  auto unknown = qen.UndeferRCToken({"deferred-unknown", ""});
  ASSERT_FALSE(unknown);
  // The ending follows the service's code: 7 above is reported as a denied request, 5 here as an
  // internal error. The service's own message is quoted in both.
  EXPECT_EQ(unknown.error().message(),
            "failed to undefer the deferred RC token: server responded with error: code=5, message=\"unknown "
            "deferred RC token\": internal error");
}

TEST_F(ClientSessionsTest, AdminListsEveryPageInOrderAndRevokes) {
  nlohmann::json sessions = nlohmann::json::array();
  for (int i = 1; i <= 5; ++i) {
    sessions.push_back({{"user_id", "user-" + std::to_string(i)},
                        {"identity_provider", "ldap"},
                        {"creation_date", "2026-05-01T10:00:00Z"},
                        {"last_active_at", "2026-05-02T10:00:00Z"},
                        {"expiration_date", "2026-06-01T10:00:00Z"}});
  }
  // The fifth session goes to the first user, which shows that the listing keeps repeated users
  // and gives the revocation two sessions to end.
  sessions[4]["user_id"] = "user-1";
  service_->control("sessions", {{"sessions", sessions}});
  storeLoginToken(machineA_, service_->loginToken("root", true));
  QenClient qen = client(machineA_);

  auto listed = qen.Admin().ListUserSessions({2});  // three pages: 2, 2, 1
  ASSERT_TRUE(listed) << listed.error().message();
  std::vector<std::string> users;
  for (const auto& session : listed->Sessions) users.push_back(session.UserID);
  EXPECT_EQ(users, (std::vector<std::string>{"user-1", "user-2", "user-3", "user-4", "user-1"}));
  EXPECT_EQ(listed->Sessions[0].IdentityProvider, "ldap");
  // The text date is read as UTC: 1 May 2026 at midnight plus ten hours.
  EXPECT_EQ(listed->Sessions[0].CreationDate, std::chrono::sys_days{std::chrono::May / 1 / 2026} + 10h);
  std::vector<std::string> pageTokens;
  for (const auto& entry : service_->log()) {
    // The log also holds the token exchange an administrator's call makes first, so other paths
    // are passed over.
    if (entry["path"] == "/qen/v1/admin/sessions:list")
      pageTokens.push_back(nlohmann::json::parse(entry["body"].get<std::string>())["page_token"]);
  }
  // The first request has an empty page token, and the following ones repeat what the previous
  // answer supplied: "page-2" after two sessions, "page-4" after four. There is no fourth request
  // once the single remaining session has arrived.
  EXPECT_EQ(pageTokens, (std::vector<std::string>{"", "page-2", "page-4"}));

  auto revoked = qen.Admin().RevokeUserSessions({"user-1"});
  ASSERT_TRUE(revoked) << revoked.error().message();
  // Revocation goes by user and not by session: both the first and the fifth entry belong to
  // "user-1".
  EXPECT_EQ(revoked->NumSessionsAffected, 2);
}

TEST_F(ClientSessionsTest, AdminFailuresAreMapped) {
  struct Case {
    std::string name;
    bool loggedIn;
    bool admin;
    std::string switchedEndpoint;  // answered 400 when set
    std::string message;
    const Error* distinguished;
    // What the service said, kept with the error: its status (0: no reply kept) and message.
    ServiceReply reply = {};
  };
  // The cases fail at three successive stages: no token in the store, the exchange for an audience
  // token, and the administrator's request itself. Only the last keeps a reply of the service, so
  // the other two rely on the default one, with status 0.
  const std::vector<Case> cases{
      {"not an administrator",
       true,
       false,
       "",
       "request denied",
       &ErrRequestDenied(),
       {403, "administrators only"}},
      {"preliminary exchange refused", true, true, "/sts/v1/token",
       "internal error: token exchange failed: token exchange failed, server responded with 400 Bad Request "
       "Error: invalid_request: switched off by the test",
       &ErrClientInternal()},
      {"no login token", false, true, "", "user is not logged in", &ErrNotLoggedIn()},
  };
  // An error without a reply becomes status 0 and an empty message, the same pair the default
  // reply gives, so one comparison serves cases with and without a reply.
  const auto replyOf = [](const Error& err) {
    const auto* reply = errorAs<ServiceReply>(err);
    return reply != nullptr ? std::pair(reply->Status, reply->Message) : std::pair(0, std::string());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A switched endpoint stays switched until reset, and a stored token would stay in its home,
    // so each case starts with a cleared service and a new machine.
    service_->control("reset");
    const testing::TempDir home("orvane-sessions-admin");
    Machine machine(service_->client(), home.path());
    if (c.loggedIn) storeLoginToken(machine, service_->loginToken("someone", c.admin));
    if (!c.switchedEndpoint.empty())
      service_->control("switch", {{"endpoint", c.switchedEndpoint}, {"answer", "400-json"}});
    QenClient qen = client(machine);

    auto listed = qen.Admin().ListUserSessions({10});
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), c.message);
    EXPECT_TRUE(isError(listed.error(), *c.distinguished));
    EXPECT_EQ(replyOf(listed.error()), std::pair(c.reply.Status, c.reply.Message));
    // The same client is asked for the other operation, and both have to map a failure to the same
    // message, error and reply.
    auto revoked = qen.Admin().RevokeUserSessions({"user-1"});
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().message(), c.message);
    EXPECT_TRUE(isError(revoked.error(), *c.distinguished));
    EXPECT_EQ(replyOf(revoked.error()), std::pair(c.reply.Status, c.reply.Message));
  }

  // A damaged login-token file is the store's error, unchanged; nothing is sent.
  service_->control("reset");
  // Storing first creates the directory and the file. An output stream makes no directories, so
  // the damaging write below would otherwise fail unnoticed and leave the store merely empty.
  storeLoginToken(machineA_, "token");
  std::ofstream(loginFile(machineA_), std::ios::trunc) << "\x01\xff not json";
  QenClient qen = client(machineA_);
  auto listed = qen.Admin().ListUserSessions({10});
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message().starts_with("unable to read login token credstore file contents: "))
      << listed.error().message();
  // An unreadable file must not pass for a missing login: that answer would hide the damage and
  // suggest that the user simply has to log in.
  EXPECT_FALSE(isError(listed.error(), ErrNotLoggedIn()));
  EXPECT_TRUE(service_->log().empty());
}

}  // namespace
}  // namespace orvane::identity
