// The session against a scripted peer on a socket pair: the peer side decodes
// and writes frames with the frame codec so each test can play a server that
// misbehaves in exactly one way. Interoperation with an independent SPDY
// implementation is covered by the port-forward tests.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "sts/spdy/frames.hpp"
#include "sts/spdy/session.hpp"

namespace orvane::sts::spdy {
namespace {

// Plays the server on one end of the socket pair and owns that descriptor. The writer and reader
// carry compression state from frame to frame, so one peer must serve a connection from its start
// to its end.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(int fd) : fd_(fd) {}
  ~ScriptedPeer() { ::close(fd_); }

  // The next frame, or nothing when the session closed the connection.
  std::optional<Frame> next() {
    // Asks the reader before the socket, because one recv can bring several frames. Calling recv
    // while a complete frame is still buffered could block for bytes that never come.
    for (;;) {
      auto frame = reader_.next();
      EXPECT_TRUE(frame.has_value()) << frame.error().message();
      if (!frame) return std::nullopt;
      if (frame->has_value()) return std::move(**frame);
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means the other side shut down and a negative value is an error; both count as the
      // end of the connection.
      if (n <= 0) return std::nullopt;
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  // The next frame of type F, skipping PINGs and WINDOW_UPDATEs.
  template <class F>
  F expect() {
    for (;;) {
      auto frame = next();
      if (!frame) {
        // ADD_FAILURE is used because the ASSERT macros return without a value and this function
        // has to return one. The caller goes on with a default frame, so later checks may fail as
        // well.
        ADD_FAILURE() << "connection closed";
        return F{};
      }
      if (auto* wanted = std::get_if<F>(&*frame)) return *wanted;
      if (std::holds_alternative<PingFrame>(*frame) || std::holds_alternative<WindowUpdateFrame>(*frame))
        continue;
      ADD_FAILURE() << "unexpected frame kind " << frame->index();
      return F{};
    }
  }
  // Encodes with the peer's one writer, so that its header blocks continue the stream the session
  // is decompressing.
  void send(const Frame& frame) {
    auto bytes = writer_.encode(frame);
    ASSERT_TRUE(bytes.has_value());
    sendRaw(*bytes);
  }
  // Bypasses the codec, so a test can send bytes that the writer would not produce.
  void sendRaw(std::string_view bytes) {
    // MSG_NOSIGNAL makes a send to a closed session fail here instead of ending the test process
    // with SIGPIPE. A partial send counts as a failure too.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Shuts down without closing, since the destructor closes the descriptor and it must not be
  // closed twice.
  void closeConnection() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  FrameWriter writer_;
  FrameReader reader_;
};

// Members are destroyed in reverse order, so the peer's socket closes before the session is
// destroyed.
struct Pair {
  std::unique_ptr<Session> session;
  std::unique_ptr<ScriptedPeer> peer;
};

// The session gets one end of the socket pair and the peer the other, so no port or network is
// needed.
Pair makePair(SessionOptions options = {}) {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {std::make_unique<Session>(makeSocketStream(fds[0]), options),
          std::make_unique<ScriptedPeer>(fds[1])};
}

// Creates a stream on another thread while the peer answers its SYN_STREAM.
std::shared_ptr<Stream> openAnswered(Pair& pair, const HeaderList& headers) {
  Result<std::shared_ptr<Stream>> created = fail("not run");
  std::thread opener([&] { created = pair.session->createStream(headers); });
  const auto syn = pair.peer->expect<SynStreamFrame>();
  pair.peer->send(SynReplyFrame{syn.streamId, 0, {}});
  // The thread writes created, so it must have finished before the result is read.
  opener.join();
  EXPECT_TRUE(created.has_value()) << created.error().message();
  return created ? *created : nullptr;
}

std::string readAll(Stream& stream) {
  std::string out;
  char buffer[4096];
  for (;;) {
    // A read of 0 bytes is the end of the stream. An error is recorded as a test failure, and what
    // arrived until then is returned.
    auto n = stream.read(buffer);
    EXPECT_TRUE(n.has_value()) << n.error().message();
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

TEST(SpdySessionTest, CarriesStreamsBothWaysWithoutWaitingForWindow) {
  Pair pair = makePair();
  Result<std::shared_ptr<Stream>> created = fail("not run");
  // createStream waits for the peer's answer, so it runs on its own thread while this one plays
  // the server.
  std::thread opener([&] {
    created = pair.session->createStream({{"Port", "15001"}, {"streamType", "data"}});
  });
  const auto syn = pair.peer->expect<SynStreamFrame>();
  EXPECT_EQ(syn.streamId, 1u);
  EXPECT_EQ(syn.headers, (HeaderList{{"port", "15001"}, {"streamtype", "data"}}));
  pair.peer->send(SynReplyFrame{syn.streamId, 0, {{"x-reply", "yes"}}});
  opener.join();
  ASSERT_TRUE(created.has_value()) << created.error().message();
  auto stream = *created;
  EXPECT_EQ(headerValue(stream->replyHeaders(), "x-reply"), "yes");

  // 200 KiB out with no WINDOW_UPDATE from the peer: more than SPDY's initial 64 KiB window.
  const std::string payload(200 * 1024, 'p');
  // This thread is also the one that reads for the peer, so the write has to return before any of
  // the data is taken off the socket; waiting for a window update would hang the test.
  ASSERT_TRUE(stream->write(payload).has_value());
  ASSERT_TRUE(stream->closeWrite().has_value());
  // Closing the write side twice is allowed and succeeds both times, but a write after it fails.
  ASSERT_TRUE(stream->closeWrite().has_value());
  EXPECT_FALSE(stream->write("late").has_value());
  std::string received;
  // The payload may arrive split over several DATA frames, so the pieces are joined until one
  // carries FIN.
  for (;;) {
    const auto data = pair.peer->expect<DataFrame>();
    EXPECT_EQ(data.streamId, 1u);
    received += data.data;
    if (data.flags & kFlagFin) break;
  }
  EXPECT_EQ(received, payload);

  // The write side is already closed, yet the stream still receives: each direction ends by
  // itself. The FIN comes with data, which must be delivered before the end is reported.
  pair.peer->send(DataFrame{1, 0, "hello "});
  pair.peer->send(DataFrame{1, kFlagFin, "world"});
  EXPECT_EQ(readAll(*stream), "hello world");

  // A second stream gets the next odd id.
  auto second = openAnswered(pair, {{"streamtype", "error"}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id(), 3u);
}

TEST(SpdySessionTest, AnswersPeerPingsAndSendsItsOwn) {
  Pair pair = makePair({std::chrono::milliseconds(1), std::chrono::milliseconds(30000)});
  pair.peer->send(PingFrame{2});
  bool echoed = false;
  bool ownPing = false;
  // The two pings can arrive in either order, and the session may send more than one of its own,
  // so frames are read until both kinds were seen.
  while (!echoed || !ownPing) {
    auto frame = pair.peer->next();
    ASSERT_TRUE(frame.has_value()) << "connection closed before both pings";
    if (auto* ping = std::get_if<PingFrame>(&*frame)) {
      // The echo must carry the id of the peer's ping. Ids tell the sides apart: the session's own
      // pings are odd and the peer's are even.
      if (ping->id == 2) echoed = true;
      if (ping->id % 2 == 1) ownPing = true;
    }
  }
  // The peer never echoes the session's own pings, and that must not count as a failure this
  // early.
  EXPECT_FALSE(pair.session->failure().has_value());
}

TEST(SpdySessionTest, StreamFailuresCarryTheirReason) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&, std::uint32_t)> peerAction;
    std::string readError;
  };
  // The number in GOAWAY is the last stream the server accepted. With 0, stream 1 is refused at
  // once; with the stream's own id it stays open, and the later disconnect ends it with a
  // different text. For the garbage frame the codec's message is kept behind the session's prefix,
  // so "spdy:" appears twice.
  const std::vector<Case> cases = {
      {"reset by the peer",
       [](ScriptedPeer& p, std::uint32_t id) {
         p.send(RstStreamFrame{id, kStatusCancel});
       },
       "spdy: stream 1 reset by the server (status 5)"},
      {"goaway that excludes the stream",
       [](ScriptedPeer& p, std::uint32_t) {
         p.send(GoAwayFrame{0, 0});
       },
       "spdy: stream 1 refused: the server sent GOAWAY"},
      {"connection dropped", [](ScriptedPeer& p, std::uint32_t) { p.closeConnection(); },
       "spdy: the server closed the connection"},
      {"goaway then connection dropped",
       [](ScriptedPeer& p, std::uint32_t id) {
         p.send(GoAwayFrame{id, 0});
         p.closeConnection();
       },
       "spdy: the server closed the connection after GOAWAY"},
      {"garbage frame",
       [](ScriptedPeer& p, std::uint32_t) { p.sendRaw(std::string("\x80\x07\x00\x01\x00\x00\x00\x00", 8)); },
       "spdy: protocol error from the server: spdy: unsupported version 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair = makePair();
    auto stream = openAnswered(pair, {{"streamtype", "data"}});
    ASSERT_TRUE(stream);
    // Sent ahead of the failure so that the stream has unread data when it breaks.
    pair.peer->send(DataFrame{stream->id(), 0, "partial"});
    c.peerAction(*pair.peer, stream->id());
    char buffer[64];
    // Data that arrived before the failure is still delivered.
    auto first = stream->read(buffer);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(std::string(buffer, *first), "partial");
    // With the buffered data used up, the next read reports the reason, and writing fails from
    // then on as well.
    auto failed = stream->read(buffer);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), c.readError);
    EXPECT_FALSE(stream->write("x").has_value());
  }
}

TEST(SpdySessionTest, CreateStreamFailsWhenThePeerRefusesOrHasGoneAway) {
  {
    Pair pair = makePair();
    Result<std::shared_ptr<Stream>> created = fail("not run");
    std::thread opener([&] { created = pair.session->createStream({{"streamtype", "data"}}); });
    const auto syn = pair.peer->expect<SynStreamFrame>();
    // A reset in place of SYN_REPLY must end the wait in createStream. The status it carries, 3,
    // appears in the error.
    pair.peer->send(RstStreamFrame{syn.streamId, kStatusRefusedStream});
    opener.join();
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().message(), "spdy: stream 1 reset by the server (status 3)");
  }
  {
    Pair pair = makePair();
    auto stream = openAnswered(pair, {{"streamtype", "error"}});
    pair.peer->send(GoAwayFrame{1, 0});
    // The GOAWAY is seen once the stream it names is usable; a later stream is refused.
    pair.peer->send(DataFrame{1, kFlagFin, ""});
    char buffer[8];
    // Frames are handled in order, so seeing the end of stream 1 proves that the GOAWAY before it
    // was processed. The fallback of 99 keeps a read error from passing as 0 bytes.
    ASSERT_EQ(stream->read(buffer).value_or(99), 0u);
    // Called on this thread because it must be refused at once; the peer would not answer a
    // SYN_STREAM here.
    auto refused = pair.session->createStream({{"streamtype", "data"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "spdy: cannot create a stream: the server sent GOAWAY");
  }
}

TEST(SpdySessionTest, CloseSendsGoAwayLastAndEndsStreams) {
  Pair pair = makePair();
  auto stream = openAnswered(pair, {{"streamtype", "data"}});
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->write("bye").has_value());
  pair.session->close();
  // Closing again must be harmless and must not put another frame behind the GOAWAY.
  pair.session->close();
  // Collects frames until the connection ends. The written data comes first, so the check is on
  // the last frame.
  std::vector<Frame> frames;
  while (auto frame = pair.peer->next()) frames.push_back(std::move(*frame));
  ASSERT_FALSE(frames.empty());
  ASSERT_TRUE(std::holds_alternative<GoAwayFrame>(frames.back()));
  EXPECT_EQ(std::get<GoAwayFrame>(frames.back()).status, kGoAwayOk);
  char buffer[8];
  auto read = stream->read(buffer);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "spdy: session closed");
  // A local close gives its streams a reason but is not a failure of the session, so failure()
  // stays empty even though reads and new streams are refused.
  EXPECT_FALSE(pair.session->failure().has_value());
  EXPECT_FALSE(pair.session->createStream({}).has_value());
}

TEST(SpdySessionTest, RefusesStreamsThePeerOpens) {
  Pair pair = makePair();
  // Streams opened by the server have even ids. The session answers with a reset for that id
  // instead of accepting the stream.
  pair.peer->send(SynStreamFrame{2, 0, 0, 0, {{"streamtype", "data"}}});
  const auto rst = pair.peer->expect<RstStreamFrame>();
  EXPECT_EQ(rst.streamId, 2u);
  EXPECT_EQ(rst.status, kStatusRefusedStream);
}

}  // namespace
}  // namespace orvane::sts::spdy
