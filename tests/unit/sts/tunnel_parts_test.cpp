// The pieces around the SPDY session: the upgrade answer's head, the
// Endpoints object, the token service's answer, and the WebSocket framing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sts/kube_client.hpp"
#include "sts/sts_token.hpp"
#include "sts/upgrade.hpp"
#include "sts/websocket_stream.hpp"

namespace orvane::sts {
namespace {

// Header names are matched without regard to case and values lose the blanks around them, so
// "upgrade:  SPDY/3.1 " is found as "UPGRADE" with the value "SPDY/3.1". A header that is absent
// reads as an empty string, not as an error.
TEST(ResponseHeadTest, ParsesStatusAndHeadersOrRejectsMalformedHeads) {
  // The text ends with the last header line: the parser is given the head without the closing
  // blank line.
  auto head = parseResponseHead(
      "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nupgrade:  SPDY/3.1 "
      "\r\nX-Stream-Protocol-Version: "
      "portforward.k8s.io");
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->statusCode, 101);
  EXPECT_EQ(head->status, "101 Switching Protocols");
  EXPECT_EQ(head->header("UPGRADE"), "SPDY/3.1");
  EXPECT_EQ(head->header("x-stream-protocol-version"), "portforward.k8s.io");
  EXPECT_EQ(head->header("missing"), "");

  struct Case {
    const char* head;
    const char* error;
  };
  // Each row breaks a different part, namely the protocol name, the status digits and the colon of
  // a header line, and each error quotes the offending text.
  const std::vector<Case> bad = {
      {"SPDY/3 200 OK", "malformed HTTP response \"SPDY/3 200 OK\""},
      {"HTTP/1.1 2x0 OK", "malformed HTTP status code \"2x0\""},
      {"HTTP/1.1 403 Forbidden\r\nno colon here", "malformed MIME header line: no colon here"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.head);
    auto parsed = parseResponseHead(c.head);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

// Of the six addresses only 2 and 6 qualify: 1 has no targetRef, 3 is a Node, 4 and 5 are not
// ready. The middle subset has no "addresses" key at all and must be skipped without ending the
// walk.
TEST(EndpointsTest, KeepsReadyPodReferencesInOrder) {
  const auto pods = readyPodsOfEndpoints(R"({"subsets":[
      {"addresses":[{"ip":"1"},{"ip":"2","targetRef":{"kind":"Pod","namespace":"a","name":"p1"}},
                    {"ip":"3","targetRef":{"kind":"Node","name":"n"}}],
       "notReadyAddresses":[{"ip":"4","targetRef":{"kind":"Pod","namespace":"a","name":"not-ready"}}]},
      {"notReadyAddresses":[{"ip":"5","targetRef":{"kind":"Pod","namespace":"a","name":"also-not-ready"}}]},
      {"addresses":[{"ip":"6","targetRef":{"kind":"Pod","namespace":"b","name":"p2"}}]}]})");
  ASSERT_TRUE(pods.has_value());
  ASSERT_EQ(pods->size(), 2u);
  EXPECT_EQ((*pods)[0].podNamespace, "a");
  EXPECT_EQ((*pods)[0].name, "p1");
  EXPECT_EQ((*pods)[1].podNamespace, "b");
  EXPECT_EQ((*pods)[1].name, "p2");

  // An object without subsets is a valid answer with no pods, while a JSON value of another kind
  // or broken JSON is an error. Callers have to handle the two separately.
  EXPECT_TRUE(readyPodsOfEndpoints(R"({"kind":"Endpoints"})").value().empty());
  EXPECT_FALSE(readyPodsOfEndpoints("[]").has_value());
  EXPECT_FALSE(readyPodsOfEndpoints("not json").has_value());
}

TEST(TokenExchangeResponseTest, DecodesLenientlyButInsistsOnA32BitLifetime) {
  // Field names match in other capitalisation, a null leaves the string empty, and the unknown
  // "extra" is ignored. The lifetime of -5 is accepted because only the type and the range are
  // checked, not the sign.
  auto decoded = decodeTokenExchangeResponse(
      R"({"ACCESSTOKEN":"a","tokentype":"Bearer","expiresIn":-5,"refreshToken":null,"extra":{"x":1},)"
      R"("errorDescription":"d"})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->AccessToken, "a");
  EXPECT_EQ(decoded->TokenType, "Bearer");
  EXPECT_EQ(decoded->ExpiresIn, -5);
  EXPECT_EQ(decoded->RefreshToken, "");
  EXPECT_EQ(decoded->ErrorDescription, "d");

  struct Case {
    const char* body;
    const char* error;
  };
  // 2147483648 is one more than the largest 32-bit signed value, 2147483647, so it must be refused
  // rather than wrapped to a negative lifetime. A fraction is refused too, not rounded.
  const std::vector<Case> bad = {
      {R"({"expiresIn":2147483648})",
       "json: cannot unmarshal number 2147483648 into TokenExchangeResponse.expiresIn of type int32"},
      {R"({"expiresIn":36.5})",
       "json: cannot unmarshal number 36.5 into TokenExchangeResponse.expiresIn of type int32"},
      {R"({"expiresIn":true})",
       "json: cannot unmarshal bool into TokenExchangeResponse.expiresIn of type int32"},
      {R"({"accessToken":7})",
       "json: cannot unmarshal number into TokenExchangeResponse.accessToken of type string"},
      {R"(["a"])", "json: cannot unmarshal array into TokenExchangeResponse"},
      {"", "unexpected end of JSON input"},
      {"<html>", "invalid character '<' looking for beginning of value"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.body);
    auto result = decodeTokenExchangeResponse(c.body);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
  }
}

TEST(TokenExchangeResponseTest, NotFoundWinsOverTheBodyAndOtherStatusesUseTheDescription) {
  struct Case {
    int status;
    const char* body;
    std::string token;
    std::string error;
  };
  // A 404 is reported before its description is looked at. The 200 row shows that an empty access
  // token still counts as success at this level, and "{}" with 502 gives the bare message without
  // a colon.
  const std::vector<Case> cases = {
      {404, R"({"errorDescription":"ignored"})", "",
       "STS endpoint is not reachable. Please try again or contact the cluster administrator to resolve the "
       "issue"},
      {200, R"({"accessToken":"","expiresIn":5})", "", ""},
      {403, R"({"errorDescription":"denied"})", "", "could not obtain an STS token: denied"},
      {502, "{}", "", "could not obtain an STS token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    http::Response response;
    response.statusCode = c.status;
    response.body = c.body;
    auto result = stsTokenFromResponse(response);
    // An empty error marks a row that must succeed. The lifetime is compared with a fixed 5, so
    // another success row needs that value in its body too.
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->token, c.token);
      EXPECT_EQ(result->expiresIn, 5);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
}

// The server side of a WebSocket connection on a socket pair, writing frames by hand.
class WebSocketPeer {
 public:
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  // One end goes to the client stream; the destructor closes the end kept for the test.
  WebSocketPeer() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    stream_ = std::make_unique<WebSocketStream>(makeSocketStream(fds[0]), secureRandom());
    fd_ = fds[1];
  }
  ~WebSocketPeer() { ::close(fd_); }

  // The length byte leaves the mask bit clear, as server frames are unmasked. That limits payloads
  // to 125 bytes: 126 and 127 announce a longer length field, and 128 would set the mask bit.
  void sendFrame(unsigned char first, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(first));
    frame.push_back(static_cast<char>(payload.size()));  // short payloads only
    frame += payload;
    ASSERT_EQ(::send(fd_, frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
  }
  // One client frame: opcode and unmasked payload; checks that it was masked.
  std::pair<int, std::string> receiveFrame() {
    std::string header = receive(2);
    EXPECT_TRUE(static_cast<unsigned char>(header[1]) & 0x80) << "client frames are masked";
    std::size_t size = static_cast<unsigned char>(header[1]) & 0x7f;
    // 126 means that the real length follows in two bytes, high byte first. The 300-byte message
    // below arrives as 0x01 0x2C, and (1 << 8) | 44 gives 300.
    if (size == 126) {
      const std::string extended = receive(2);
      size = (static_cast<unsigned char>(extended[0]) << 8) | static_cast<unsigned char>(extended[1]);
    }
    const std::string mask = receive(4);
    std::string payload = receive(size);
    // Masking is an XOR with a repeating four-byte key, so applying it a second time restores the
    // payload.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    return {static_cast<unsigned char>(header[0]) & 0x0f, payload};
  }
  // Reads from the client stream until `wanted` bytes or the end arrive.
  std::string readClient(std::size_t wanted, bool& eof) {
    std::string out;
    eof = false;
    char buffer[256];
    while (out.size() < wanted && !eof) {
      pollfd p{stream_->descriptor(), POLLIN, 0};
      // Bytes the stream has already taken off the socket are invisible to poll(), which has no
      // time limit here and would wait forever for them.
      if (!stream_->hasBufferedInput()) ::poll(&p, 1, -1);
      auto got = stream_->readSome(buffer);
      EXPECT_TRUE(got.has_value());
      if (!got) break;
      eof = got->eof;
      out.append(buffer, got->bytes);
    }
    return out;
  }
  WebSocketStream& stream() { return *stream_; }

 private:
  // recv() may return less than was asked for, so it is repeated until the size is reached. If the
  // connection ends first, the result is shorter than requested.
  std::string receive(std::size_t size) {
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(fd_, out.data() + got, size - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
  }

  std::unique_ptr<WebSocketStream> stream_;
  int fd_ = -1;
};

TEST(WebSocketStreamTest, CarriesBinaryMessagesAndAnswersControlFrames) {
  WebSocketPeer peer;
  peer.sendFrame(0x02, "hel");       // binary, not final
  peer.sendFrame(0x89, "are you?");  // ping between the fragments
  peer.sendFrame(0x80, "lo");        // continuation, final
  peer.sendFrame(0x81, "text is not tunnel data");
  peer.sendFrame(0x82, " world");
  bool eof = false;
  // The 11 bytes are "hel" + "lo" + " world"; neither the ping between the fragments nor the text
  // message may add to them.
  EXPECT_EQ(peer.readClient(11, eof), "hello world");
  // The client sends its pong while readClient() is reading, so it can be collected only after
  // that call. It has to repeat the payload of the ping.
  EXPECT_EQ(peer.receiveFrame(), (std::pair<int, std::string>{0xA, "are you?"}));

  // 300 bytes do not fit the short length form, so this also covers the two-byte length.
  const std::string big(300, 'b');
  auto written = peer.stream().writeSome(big);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->bytes, big.size());
  EXPECT_EQ(peer.receiveFrame(), (std::pair<int, std::string>{0x2, big}));

  // The payload is the close status 1000, normal closure, in two bytes: 0x03E8.
  peer.sendFrame(0x88, "\x03\xe8");
  EXPECT_EQ(peer.readClient(1, eof), "");
  EXPECT_TRUE(eof);
  EXPECT_EQ(peer.receiveFrame().first, 0x8);
  // After the closing handshake a write must fail instead of putting data behind the close frame.
  EXPECT_FALSE(peer.stream().writeSome("late").has_value());
}

TEST(WebSocketStreamTest, RejectsMalformedFrames) {
  struct Case {
    unsigned char first;
    std::string payload;
    const char* error;
  };
  // 0xC2 is a final binary frame (0x82) with the reserved bit 0x40 added. 0x09 is a ping without
  // the final bit, and control frames may not be fragmented. 0x83 is final with opcode 3, which
  // the protocol leaves undefined.
  const std::vector<Case> cases = {
      {0xC2, "x", "websocket: frame with reserved bits set"},
      {0x09, "x", "websocket: malformed control frame"},
      {0x83, "x", "websocket: unknown opcode 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    WebSocketPeer peer;
    peer.sendFrame(c.first, c.payload);
    char buffer[16];
    // Starting with wouldBlock set makes the loop poll and read at least once. An error ends it,
    // because got then tests false.
    Result<IoResult> got = IoResult{0, true, false};
    while (got && got->wouldBlock) {
      pollfd p{peer.stream().descriptor(), POLLIN, 0};
      ::poll(&p, 1, -1);
      got = peer.stream().readSome(buffer);
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orvane::sts
