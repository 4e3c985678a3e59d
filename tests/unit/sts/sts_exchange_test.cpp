// The token exchange through the port-forward tunnel, end to end against the
// stand-in API server (an independent SPDY and WebSocket implementation) and
// the HTTPS token service behind it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "sts/port_forward_dialer.hpp"
#include "sts/spdy/frames.hpp"
#include "sts/sts_token.hpp"
#include "sts/tls_connection.hpp"
#include "support/api_server_peer.hpp"
#include "support/connect_proxy.hpp"
#include "support/test_environment.hpp"

namespace orvane::sts {
namespace {

using testing::ApiServerPeer;
using testing::PeerOptions;

// The expected request body below is built from this same constant, so a changed value reaches
// both the request and the check.
constexpr const char* kLdapTokenType = "urn:brovia:params:oauth:token-type:ldap";

// Fields are filled by position: audience, subject token, token type, CA. The API server's own URL
// serves as the audience, which is why the expected request body repeats peer.server().
STSParams paramsFor(const ApiServerPeer& peer) {
  return {peer.server(), "subject-token", kLdapTokenType, peer.caPem()};
}

const http::ClientMaker& makeClient() {
  return orvane::testing::testEnvironment().makeHttpClient;
}

// An event object without an "event" key yields the default "" here and is passed over instead of
// throwing. Matches keep their recorded order, so index 0 is the earliest one.
std::vector<nlohmann::json> eventsNamed(const std::vector<nlohmann::json>& events, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& event : events) {
    if (event.value("event", "") == name) out.push_back(event);
  }
  return out;
}

TEST(STSTokenTest, ExchangesTheSubjectTokenThroughTheTunnel) {
  struct Case {
    const char* name;
    const char* spdy;
    const char* via;
    // Rows that list only three values keep this default, which is copied into options.fault like
    // a named one.
    const char* fault = "";
  };
  const std::vector<Case> cases = {
      {"SPDY upgrade", "accept", "spdy"},
      {"WebSocket tunnel after a refused SPDY upgrade", "refuse", "websocket"},
      {"a pod message on the error stream after the first second changes nothing", "accept", "spdy",
       "late-error"},
  };
  for (const Case& c : cases) {
    // A failed ASSERT returns from the whole test body, so later rows do not run; the trace tells
    // which row stopped it.
    SCOPED_TRACE(c.name);
    PeerOptions options;
    // With a single ready pod the dialer has no choice to make, so the exact pod name can be
    // checked further down.
    options.endpointsJson = testing::endpointsWithPods({"qen-0"});
    options.spdy = c.spdy;
    options.fault = c.fault;
    // Each row gets a fresh peer, so the counts of one event below cover this exchange alone and
    // not those of earlier rows.
    ApiServerPeer peer(options);
    ASSERT_TRUE(peer.started());
    auto result = STSToken(paramsFor(peer), secureRandom(), makeClient());
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(result->token, "issued-token");
    EXPECT_EQ(result->expiresIn, 3725);
    // The wait comes before stop(), while the peer is still running, so it shows that the finished
    // exchange ended its own connection rather than leaving the tunnel open.
    ASSERT_TRUE(peer.waitForEvent("connection-closed"));
    const auto events = peer.stop();
    const auto forwards = eventsNamed(events, "portforward");
    // One event is also expected in the fallback row: the refused SPDY attempt must not count as a
    // forward, only the WebSocket tunnel that replaced it.
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0]["pod"], "orvane-identity-service/qen-0");
    EXPECT_EQ(forwards[0]["via"], c.via);
    const auto requests = eventsNamed(events, "sts-request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["contentType"], "application/json");
    // The body is compared as text, not as parsed JSON, so the order of the fields and the absence
    // of spaces are part of what is checked. Reordering the fields in the request type breaks this
    // test.
    EXPECT_EQ(requests[0]["body"],
              "{\"grantType\":\"urn:ietf:params:oauth:grant-type:token-exchange\",\"audience\":\"" +
                  peer.server() +
                  "\",\"requestedTokenType\":\"urn:ietf:params:oauth:token-type:access_token\","
                  "\"subjectToken\":\"subject-token\",\"subjectTokenType\":\"" +
                  kLdapTokenType + "\"}");
  }
}

// Each row gives the peer one condition that makes the exchange fail, runs the full STSToken path
// and checks the wording. The peer and the parameters are otherwise those of a working exchange,
// so the message can be traced to that one condition.
TEST(STSTokenTest, ReportsEachFailureInItsOwnWords) {
  struct Case {
    const char* name;
    PeerOptions options;
    std::string error;  // exact, or a prefix when prefixOnly
    bool prefixOnly = false;
    // Read only when prefixOnly is set; rows with an exact message leave it empty.
    std::string alsoContains;
  };
  const std::string onePod = testing::endpointsWithPods({"qen-0"});
  // The HTTPS client names the request before a transport failure, as Go's does.
  const std::string failedPost =
      "could not obtain an STS token: Post \"https://127.0.0.1:15001/sts/v1beta/token\": ";
  // None of the four addresses may be chosen: the first has no targetRef, the second points to a
  // Service, the third spells its kind "pod" in lower case, and the fourth is a proper Pod but not
  // ready. The third makes the comparison of the kind case-sensitive.
  const std::string noEligiblePod = R"({"subsets":[
      {"addresses":[{"ip":"10.0.0.1"},{"ip":"10.0.0.2","targetRef":{"kind":"Service","namespace":"n","name":"s"}},
                    {"ip":"10.0.0.3","targetRef":{"kind":"pod","namespace":"n","name":"lower"}}],
       "notReadyAddresses":[{"ip":"10.0.0.4","targetRef":{"kind":"Pod","namespace":"n","name":"qen-9"}}]}]})";
  // Designated initialisers must follow the order in which PeerOptions declares its fields, and
  // fields left out keep their defaults. Rows in which the token service answers expect no Post
  // prefix, since the request itself went through; rows in which the tunnel could not be set up
  // expect failedPost in front of the cause.
  std::vector<Case> cases = {
      {"404",
       {.endpointsJson = onePod, .sts = "404"},
       "STS endpoint is not reachable. Please try again or contact the cluster administrator to resolve the "
       "issue"},
      {"400 with a description",
       {.endpointsJson = onePod, .sts = "400desc"},
       "could not obtain an STS token: invalid LDAP credentials"},
      {"400 without a description",
       {.endpointsJson = onePod, .sts = "400empty"},
       "could not obtain an STS token"},
      {"500 with plain text",
       {.endpointsJson = onePod, .sts = "500text"},
       "unable to parse STS Token Response: invalid character 'i' looking for beginning of value"},
      {"200 with expiresIn as a string",
       {.endpointsJson = onePod, .sts = "200string"},
       "unable to parse STS Token Response: json: cannot unmarshal string into "
       "TokenExchangeResponse.expiresIn of "
       "type int32"},
      {"no ready pod reference", {.endpointsJson = noEligiblePod}, failedPost + "no endpoints found"},
      {"pod refuses the port",
       {.endpointsJson = onePod, .podError = "connection refused on 15001"},
       failedPost + "failed to connect to the remote port: connection refused on 15001"},
      {"token service certificate from another CA",
       {.endpointsJson = onePod, .stsCert = "other-ca"},
       "could not obtain an STS token: ",
       true,
       "certificate"},
      {"token service certificate for another address",
       {.endpointsJson = onePod, .stsCert = "wrong-name"},
       "could not obtain an STS token: ",
       true,
       "127.0.0.1"},
      {"both upgrades refused",
       {.endpointsJson = onePod, .spdy = "refuse", .websocket = "refuse"},
       failedPost + "failed to open a connection to the port forwarding endpoint on the pod (qen-0): unable "
                    "to upgrade connection: SPDY/3.1 refused (403 Forbidden: upgrade refused by policy); "
                    "WebSocket tunnel refused (400 Bad Request: websocket tunnel not enabled)"},
      {"garbage frames after the upgrade",
       {.endpointsJson = onePod, .fault = "garbage"},
       failedPost + "failed to create error stream: spdy: protocol error from the server: spdy: unsupported "
                    "version 127"},
      {"GOAWAY once the streams are open",
       {.endpointsJson = onePod, .fault = "goaway"},
       failedPost,
       true,
       "(tunnel: spdy: the server closed the connection after GOAWAY)"},
      {"wrong bearer token for the API server",
       {.endpointsJson = onePod, .token = "another-token"},
       failedPost + "failed to obtain an endpoint for deployment orvane-identity-service/qen: Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiServerPeer peer(c.options);
    ASSERT_TRUE(peer.started());
    auto result = STSToken(paramsFor(peer), secureRandom(), makeClient());
    ASSERT_FALSE(result.has_value());
    const std::string& message = result.error().message();
    // Prefix rows fix the start of the message and one telling fragment, and leave the rest open.
    // The GOAWAY row, for example, must start with failedPost and hold the "(tunnel: ...)" note
    // somewhere, whatever stands between them.
    if (c.prefixOnly) {
      EXPECT_TRUE(message.starts_with(c.error)) << message;
      // A message that stops right after the prefix would still pass the check above, so the
      // length shows that a cause follows.
      EXPECT_GT(message.size(), c.error.size()) << "the cause is missing";
      EXPECT_NE(message.find(c.alsoContains), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, c.error);
    }
    // A refused token service certificate means no request reached it. The
    // exchange trusts the cluster's CA alone: the system's trust store is no remedy.
    if (c.options.stsCert != "good") {
      // STSToken has returned by now, so the list taken from stop() covers the whole attempt.
      EXPECT_TRUE(eventsNamed(peer.stop(), "sts-request").empty());
      EXPECT_EQ(result.error().hint(), kTokenServiceCertificateHint);
    }
  }
}

// Calls the dialer directly, without the HTTPS client around it. The expected error therefore
// lacks the Post prefix that the same refusal carries in the "pod refuses the port" row above.
TEST(STSTokenTest, RefusedPortClosesBothStreamsAndTheConnection) {
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0"}), .podError = "no listener"});
  ASSERT_TRUE(peer.started());
  // The config takes server, CA and token by position. STSParams has the token second and the CA
  // last, so the two lists must not be copied from one another.
  auto dialer = PortForwardDialerForConfig({peer.server(), peer.caPem(), "subject-token"}, kSTSNamespace,
                                           kSTSEndpointsName, kSTSPort, secureRandom(), makeClient());
  ASSERT_TRUE(dialer.has_value()) << dialer.error().message();
  // The address plays no part in the dial: the namespace, the endpoints name and the port were
  // fixed when the dialer was built. Other tests pass an empty address for the same reason.
  auto conn = dialer->DialContext("tcp", "ignored:1");
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().message(), "failed to connect to the remote port: no listener");
  // The server sees the connection end without anything else from the client.
  EXPECT_TRUE(peer.waitForEvent("connection-closed"));
}

TEST(STSTokenTest, NoCADataFailsBeforeAnyNetworkUse) {
  // The peer runs although it must not be contacted, because its event list is the evidence for
  // that.
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0"})});
  ASSERT_TRUE(peer.started());
  STSParams params = paramsFor(peer);
  // Everything else in the parameters stays valid, so the error can only come from the missing CA.
  params.CACert.clear();
  auto result = STSToken(params, secureRandom(), makeClient());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "certificateAuthorityData is not provided for the cluster in the login configuration file");
  // The whole list must be empty, not just the token requests, so a forward that was opened and
  // then dropped would fail the test too.
  EXPECT_TRUE(peer.stop().empty());
}

TEST(STSTokenTest, RepeatedDialsSpreadOverEveryReadyPod) {
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0", "qen-1", "qen-2"})});
  ASSERT_TRUE(peer.started());
  auto dialer = PortForwardDialerForConfig({peer.server(), peer.caPem(), "subject-token"}, kSTSNamespace,
                                           kSTSEndpointsName, kSTSPort, secureRandom(), makeClient());
  ASSERT_TRUE(dialer.has_value());
  // A short watch keeps thirty dials quick; the pod choice is what is under test.
  dialer->errorWatchWindow = std::chrono::milliseconds(20);
  // With an even random pick, one given pod is missed by all thirty dials with probability
  // (2/3)^30, about 5 in a million. For three pods that makes a false failure rarer than 1 in
  // 60,000 runs; fewer dials would raise it quickly. At 20 ms each, the watches add up to about
  // 0.6 s.
  for (int i = 0; i < 30; ++i) {
    auto conn = dialer->DialContext("tcp", "");
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    EXPECT_TRUE((*conn)->close().has_value());
    // Closing a second time must succeed as well, so owners may close without tracking whether it
    // was done before.
    EXPECT_TRUE((*conn)->close().has_value());
    // A tunnelled connection reports empty addresses instead of failing, here even after it was
    // closed.
    EXPECT_EQ((*conn)->localAddress(), "");
    EXPECT_EQ((*conn)->remoteAddress(), "");
  }
  // The set folds the thirty forwards into distinct names. Comparing it as a whole catches a pod
  // that was never picked as well as one that should not have been.
  std::set<std::string> pods;
  for (const auto& event : eventsNamed(peer.stop(), "portforward"))
    pods.insert(event["pod"].get<std::string>());
  EXPECT_EQ(pods, (std::set<std::string>{"orvane-identity-service/qen-0", "orvane-identity-service/qen-1",
                                         "orvane-identity-service/qen-2"}));
}

// Goes one level below STSToken, because the time limit and the error watch have to be shortened
// and STSToken is given neither here.
TEST(STSTokenTest, ATokenServiceThatNeverAnswersHitsTheTimeLimit) {
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0"}), .sts = "hang"});
  ASSERT_TRUE(peer.started());
  const STSParams params = paramsFor(peer);
  auto dialer =
      PortForwardDialerForConfig({params.Audience, params.CACert, params.SubjectToken}, kSTSNamespace,
                                 kSTSEndpointsName, kSTSPort, secureRandom(), makeClient());
  ASSERT_TRUE(dialer.has_value());
  dialer->errorWatchWindow = std::chrono::milliseconds(20);
  // The callback opens the tunnel on demand. It captures the dialer by reference, so the dialer
  // must outlive the exchange.
  auto result = stsTokenUsingDialContext(
      params, kSTSTokenURL,
      [&]() -> Result<std::unique_ptr<Connection>> {
        // A failed dial returns its error from the callback at this point, so the move below
        // happens only with an open connection.
        TRY_ASSIGN(auto conn, dialer->DialContext("tcp", ""));
        return std::unique_ptr<Connection>(std::move(conn));
      },
      makeClient(), ExchangeOptions{std::chrono::seconds(1)});
  // The message quotes the limit that was passed in, and keeps the plural even for 1.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "could not obtain an STS token: no answer from the token service within 1 seconds");
}

TEST(STSTokenTest, ReachesTheAPIServerThroughTheEnvironmentsProxy) {
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0"})});
  ASSERT_TRUE(peer.started());
  orvane::testing::ConnectProxy proxy;
  // A name that only the proxy can reach: it tunnels every target to loopback.
  const std::string port = peer.server().substr(peer.server().rfind(':') + 1);
  const std::string viaName = "https://apiserver.test:" + port;
  // The variable belongs to the whole process, and the final 1 replaces a value that is already
  // set.
  ASSERT_EQ(setenv("HTTPS_PROXY", proxy.url().c_str(), 1), 0);
  auto result =
      STSToken({viaName, "subject-token", kLdapTokenType, peer.caPem()}, secureRandom(), makeClient());
  // Removed before the first ASSERT on the result: a failure there leaves the test at once, and
  // later tests would then be sent to a proxy that no longer exists.
  unsetenv("HTTPS_PROXY");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->token, "issued-token");
  // The endpoints read and the upgrade both went through the proxy.
  EXPECT_EQ(proxy.targets(), (std::vector<std::string>{"apiserver.test:" + port, "apiserver.test:" + port}));
}

// A client may send its first SPDY frame as soon as the 101 answer arrives,
// while the server's HTTP layer still owns the connection and may already have
// read those bytes. The API server must hand them to its SPDY side; a stand-in
// that reads past them loses the first SYN_STREAM, and the dial then waits for
// a reply that never comes. Sending the SYN_STREAM in the same write as the
// upgrade request puts it in that window every time.
TEST(ApiServerPeerTest, KeepsTheFramesThatArriveWithTheUpgradeRequest) {
  ApiServerPeer peer({.endpointsJson = testing::endpointsWithPods({"qen-0"})});
  ASSERT_TRUE(peer.started());
  auto server = url::parse(peer.server());
  ASSERT_TRUE(server.has_value());
  // A bare TLS connection is used instead of the dialer, because the test must decide which bytes
  // share one write.
  auto conn = TlsConnection::open(*server, peer.caPem(), std::nullopt);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();

  spdy::FrameWriter writer;
  // Streams opened by a SPDY client have odd numbers and this is the first, so the reply must
  // carry 1 as well.
  auto syn = writer.encode(
      spdy::SynStreamFrame{1, 0, 0, 0, {{"port", "15001"}, {"requestID", "1"}, {"streamType", "error"}}});
  ASSERT_TRUE(syn.has_value());
  // Content-Length: 0 matters here: it ends the request at the blank line, so the bytes behind it
  // cannot be taken for a request body.
  const std::string upgrade =
      "POST /api/v1/namespaces/orvane-identity-service/pods/qen-0/portforward HTTP/1.1\r\nHost: " +
      server->host +
      "\r\nAuthorization: Bearer subject-token\r\nConnection: Upgrade\r\nUpgrade: SPDY/3.1\r\n"
      "X-Stream-Protocol-Version: portforward.k8s.io\r\nContent-Length: 0\r\n\r\n";
  ASSERT_TRUE((*conn)->writeAll(upgrade + *syn).has_value());

  std::string received;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    auto n = (*conn)->readBlocking(buffer);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    // Zero bytes mean the end of the stream; without this check the loop would keep reading a
    // closed connection.
    ASSERT_NE(*n, 0u) << "the server closed the connection during the upgrade";
    received.append(buffer, *n);
    // The search starts from the beginning each time, so a blank line split over two reads is
    // still found.
    headEnd = received.find("\r\n\r\n");
  }
  ASSERT_TRUE(received.starts_with("HTTP/1.1 101 ")) << received;

  spdy::FrameReader reader;
  // The 4 skips the blank line's "\r\n\r\n". What follows may already hold SPDY bytes that came in
  // the same read, and dropping them would lose the reply.
  reader.feed(std::string_view(received).substr(headEnd + 4));
  // Parsing comes before reading, since the reply may have arrived together with the head; reading
  // first would then wait for bytes that are not coming. next() has three outcomes: an error, no
  // complete frame yet, or a frame.
  for (;;) {
    auto frame = reader.next();
    ASSERT_TRUE(frame.has_value()) << frame.error().message();
    if (frame->has_value()) {
      // The server sends nothing of its own (no SETTINGS, no PING) before this reply.
      const auto* reply = std::get_if<spdy::SynReplyFrame>(&**frame);
      ASSERT_NE(reply, nullptr) << "first frame from the server is of kind " << (*frame)->index();
      EXPECT_EQ(reply->streamId, 1u);
      break;
    }
    // Fails with a read time-out when the server lost the SYN_STREAM.
    auto n = (*conn)->readBlocking(buffer);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    ASSERT_NE(*n, 0u) << "the server closed the connection without answering the SYN_STREAM";
    reader.feed(std::string_view(buffer, *n));
  }
}

}  // namespace
}  // namespace orvane::sts
