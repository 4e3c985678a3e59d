// Runs the SPDY frame fuzz entry over a small corpus so it keeps building and
// its checks hold for well-formed, truncated and corrupted frame streams; and
// drives a session with garbage from the server side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "../../../fuzz/fuzz_spdy_frames.hpp"
#include "sts/spdy/session.hpp"

namespace orvane::fuzz {
namespace {

using namespace orvane::sts::spdy;

std::string validStream() {
  FrameWriter writer;
  std::string out;
  const std::vector<Frame> frames = {
      SynReplyFrame{1, 0, {{"x", "y"}}},
      DataFrame{1, 0, "payload"},
      PingFrame{2},
      SettingsFrame{0, {{0, 7, 65536}}},
      HeadersFrame{1, 0, {{"a", "b"}}},
      WindowUpdateFrame{1, 10},
      RstStreamFrame{3, kStatusCancel},
      GoAwayFrame{1, 0},
  };
  for (const Frame& frame : frames) out += writer.encode(frame).value();
  return out;
}

int run(const std::string& input) {
  return fuzzSpdyFrames(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(SpdyFuzzEntryTest, CorpusOfValidTruncatedAndCorruptedStreams) {
  const std::string valid = validStream();
  std::vector<std::string> corpus = {"", std::string(1, '\x80'), valid};
  for (std::size_t cut = 1; cut < valid.size(); cut += 7) corpus.push_back(valid.substr(0, cut));
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string mutated = valid;
    for (int flips = 0; flips < 1 + i % 4; ++flips) {
      mutated[random() % mutated.size()] = static_cast<char>(random());
    }
    corpus.push_back(mutated);
  }
  for (const std::string& input : corpus) EXPECT_EQ(run(input), 0);
}

TEST(SpdyFuzzEntryTest, SessionSurvivesGarbageFromTheServer) {
  std::mt19937 random(11);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Session session(orvane::sts::makeSocketStream(fds[0]));
    // A control frame header of a plausible size, then random bytes.
    std::string garbage = round % 2 == 0 ? std::string("\x80\x03\x00\x02\x00\x00\x00\x20", 8) : "";
    for (int i = 0; i < 64; ++i) garbage.push_back(static_cast<char>(random()));
    ASSERT_EQ(::send(fds[1], garbage.data(), garbage.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(garbage.size()));
    ::shutdown(fds[1], SHUT_WR);
    // Whatever the bytes were, the session ends with a reason and refuses new streams.
    auto stream = session.createStream({{"streamtype", "data"}});
    EXPECT_FALSE(stream.has_value());
    EXPECT_TRUE(session.failure().has_value());
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace orvane::fuzz
