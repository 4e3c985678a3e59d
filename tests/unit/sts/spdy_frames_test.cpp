/*
 * Checks the SPDY frame codec in both directions: FrameWriter turns frames into bytes, and
 * FrameReader is fed bytes and hands out frames once they are complete. Header blocks pass through
 * a zlib stream that lives as long as its writer or reader, so frames must be decoded in the order
 * they were encoded. Fixed byte strings pin the wire layout and the error texts independently of
 * the round trip, which would not notice a mistake made the same way on both sides. Malformed
 * header lists are compressed by a helper and given straight to HeaderDecompressor.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "sts/spdy/dictionary.hpp"
#include "sts/spdy/frames.hpp"

namespace orvane::sts::spdy {
namespace {

// Takes ints because a value such as 0x80 in a braced list of char would be a narrowing error
// where char is signed. Zero bytes are kept, which a plain string literal would cut off.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A raw name/value list compressed the way a peer would, so the tests can hand
// the decompressor lists that our own compressor never produces.
std::string deflateWithDictionary(const std::string& plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  // zlib accepts the dictionary only before the first deflate call, and the decompressor must use
  // the same bytes to read the block.
  const auto dictionary = headerDictionary();
  EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
  // Very short input grows when compressed, so the spare room lets a single deflate call write
  // everything.
  std::string out(plain.size() + 256, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A sync flush pushes out all pending bytes without ending the stream, so the expected result is
  // Z_OK and not Z_STREAM_END.
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  // The result is ignored on purpose: the stream was never finished, and zlib reports that as a
  // data error although it frees the state.
  deflateEnd(&z);
  return out;
}

// Encodes with one writer and decodes with one reader, as the two ends of a
// session direction do, so the shared compression state is exercised.
TEST(SpdyFramesTest, RoundTripsEveryFrameKindThroughOneCompressionStream) {
  // The names are already in lower case, so the decoded list can be compared with this one
  // unchanged.
  const HeaderList portForward = {{"port", "15001"}, {"requestid", "1"}, {"streamtype", "error"}};
  const std::vector<Frame> frames = {
      SynStreamFrame{1, 0, 2, 0, portForward},
      SynStreamFrame{3, 0, 0, kFlagFin, {{"port", "15001"}, {"requestid", "1"}, {"streamtype", "data"}}},
      SynReplyFrame{1, 0, {}},
      HeadersFrame{3, kFlagFin, {{"x-multi", std::string("a\0b", 3)}}},
      DataFrame{3, kFlagFin, std::string(70000, 'x')},
      DataFrame{5, 0, ""},
      RstStreamFrame{7, kStatusCancel},
      SettingsFrame{0, {{0, 7, 65536}, {1, 4, 100}}},
      PingFrame{0xfffffffe},
      GoAwayFrame{9, kGoAwayOk},
      WindowUpdateFrame{3, 0x7fffffff},
  };
  FrameWriter writer;
  FrameReader reader;
  std::string wire;
  for (const Frame& frame : frames) {
    auto encoded = writer.encode(frame);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().message();
    wire += *encoded;
  }
  // Feed one byte at a time: frames appear only once complete.
  std::vector<Frame> decoded;
  for (char c : wire) {
    reader.feed(std::string_view(&c, 1));
    // next() has three outcomes: an error, an empty optional when more bytes are needed, or a
    // frame. The loop drains the reader until it asks for more.
    for (;;) {
      auto next = reader.next();
      ASSERT_TRUE(next.has_value()) << next.error().message();
      if (!next->has_value()) break;
      decoded.push_back(std::move(**next));
    }
  }
  ASSERT_EQ(decoded.size(), frames.size());
  // Nothing left over shows that each frame took exactly the bytes its length announced.
  EXPECT_EQ(reader.buffered(), 0u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Must hold before the std::get calls below, which throw when the variant holds another kind.
    ASSERT_EQ(decoded[i].index(), frames[i].index());
  }
  const auto& syn = std::get<SynStreamFrame>(decoded[0]);
  EXPECT_EQ(syn.streamId, 1u);
  EXPECT_EQ(syn.priority, 2);
  EXPECT_EQ(syn.headers, portForward);
  EXPECT_EQ(std::get<SynStreamFrame>(decoded[1]).flags, kFlagFin);
  // The explicit length of 3 keeps the NUL in the middle, which SPDY uses to separate several
  // values of one header.
  EXPECT_EQ(std::get<HeadersFrame>(decoded[3]).headers[0].second, std::string("a\0b", 3));
  // 70000 does not fit in 16 bits, so this needs the full 24-bit length field.
  EXPECT_EQ(std::get<DataFrame>(decoded[4]).data.size(), 70000u);
  EXPECT_EQ(std::get<DataFrame>(decoded[4]).flags, kFlagFin);
  EXPECT_EQ(std::get<RstStreamFrame>(decoded[6]).status, kStatusCancel);
  EXPECT_EQ(std::get<SettingsFrame>(decoded[7]).entries[1].value, 100u);
  EXPECT_EQ(std::get<PingFrame>(decoded[8]).id, 0xfffffffeu);
  EXPECT_EQ(std::get<GoAwayFrame>(decoded[9]).lastGoodStreamId, 9u);
  EXPECT_EQ(std::get<WindowUpdateFrame>(decoded[10]).delta, 0x7fffffffu);
}

TEST(SpdyFramesTest, WritesTheWireLayoutOfTheDraft) {
  struct Case {
    const char* name;
    Frame frame;
    std::string wire;
  };
  // A control frame starts with the control bit and version 3 (0x80, 0x03), then two bytes of
  // type, one of flags and three of length. A data frame starts with the stream id instead: the
  // fifth byte, 0x01, is the FIN flag and the next three give the length 2. Numbers are
  // big-endian, so a delta of 0x10000 is 0, 1, 0, 0.
  const std::vector<Case> cases = {
      {"ping", PingFrame{7}, bytes({0x80, 0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 7})},
      {"rst", RstStreamFrame{3, 5}, bytes({0x80, 0x03, 0x00, 0x03, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 5})},
      {"goaway", GoAwayFrame{1, 0}, bytes({0x80, 0x03, 0x00, 0x07, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0})},
      {"data with fin", DataFrame{5, kFlagFin, "hi"}, bytes({0, 0, 0, 5, 0x01, 0, 0, 2, 'h', 'i'})},
      {"window update", WindowUpdateFrame{1, 0x10000},
       bytes({0x80, 0x03, 0x00, 0x09, 0, 0, 0, 8, 0, 0, 0, 1, 0, 1, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameWriter writer;
    auto encoded = writer.encode(c.frame);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, c.wire);
  }
}

TEST(SpdyFramesTest, HeaderNamesGoOutInLowerCaseAndAreFoundIgnoringCase) {
  FrameWriter writer;
  FrameReader reader;
  auto encoded = writer.encode(SynStreamFrame{1, 0, 0, 0, {{"StreamType", "data"}, {"requestID", "1"}}});
  ASSERT_TRUE(encoded.has_value());
  reader.feed(*encoded);
  auto frame = reader.next();
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const auto& headers = std::get<SynStreamFrame>(**frame).headers;
  EXPECT_EQ(headers[0].first, "streamtype");
  EXPECT_EQ(headers[1].first, "requestid");
  EXPECT_EQ(headerValue(headers, "requestID"), "1");
  // An absent header gives an empty string, so this function cannot tell it from one sent with an
  // empty value.
  EXPECT_EQ(headerValue(headers, "missing"), "");
}

TEST(SpdyFramesTest, RejectsMalformedFrames) {
  struct Case {
    const char* name;
    std::string wire;
    std::string error;
  };
  // Each row breaks one rule. The SYN_STREAM length of 14 is ten bytes of fixed fields plus four
  // bytes that are no zlib stream, which zlib reports as -3 (Z_DATA_ERROR). The settings frame has
  // room for its count alone yet announces nine entries.
  const std::vector<Case> cases = {
      {"version 2", bytes({0x80, 0x02, 0x00, 0x06, 0, 0, 0, 4, 0, 0, 0, 1}), "spdy: unsupported version 2"},
      {"short ping", bytes({0x80, 0x03, 0x00, 0x06, 0, 0, 0, 2, 0, 0}),
       "spdy: control frame of type 6 with invalid length 2"},
      {"rst on stream 0", bytes({0x80, 0x03, 0x00, 0x03, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 5}),
       "spdy: frame with stream id 0"},
      {"data on stream 0", bytes({0, 0, 0, 0, 0, 0, 0, 1, 'x'}), "spdy: data frame with stream id 0"},
      {"syn_stream with garbage header block",
       bytes({0x80, 0x03, 0x00, 0x01, 0, 0, 0, 14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}),
       "spdy: corrupt header block (zlib error -3)"},
      {"settings count past its length", bytes({0x80, 0x03, 0x00, 0x04, 0, 0, 0, 4, 0, 0, 0, 9}),
       "spdy: settings frame with invalid length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameReader reader;
    reader.feed(c.wire);
    auto frame = reader.next();
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().message(), c.error);
    // The reader stays failed: a session cannot resynchronise after a bad frame.
    EXPECT_FALSE(reader.next().has_value());
  }
}

TEST(SpdyFramesTest, IgnoresUnknownControlFrameTypes) {
  FrameReader reader;
  reader.feed(
      bytes({0x80, 0x03, 0x00, 0x0a, 0, 0, 0, 3, 1, 2, 3, 0x80, 0x03, 0x00, 0x06, 0, 0, 0, 4, 0, 0, 0, 2}));
  auto first = reader.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  // An unknown type is handed to the caller instead of being an error. Its three bytes must be
  // skipped by the stated length, or the PING behind it would be read from the wrong offset.
  EXPECT_EQ(std::get<UnknownFrame>(**first).type, 10);
  auto second = reader.next();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(std::get<PingFrame>(**second).id, 2u);
}

TEST(SpdyFramesTest, RejectsHeaderBlocksThatLieAboutTheirContents) {
  // Plain name/value lists compressed with a correct stream, so only the list is wrong.
  struct Case {
    const char* name;
    std::string plain;
    std::string error;
  };
  // The plain list is a 32-bit count followed by a 32-bit length and the bytes of each name and
  // value. The first row announces 256 pairs and holds none; the second claims a value of nine
  // bytes with one present. "a" and "A" count as the same name.
  const std::vector<Case> cases = {
      {"count larger than contents", bytes({0, 0, 1, 0}), "spdy: header block count exceeds its contents"},
      {"value length past the end", bytes({0, 0, 0, 1, 0, 0, 0, 1, 'a', 0, 0, 0, 9, 'b'}),
       "spdy: header block truncated"},
      {"empty name", bytes({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'b'}),
       "spdy: header block with an empty or repeated name"},
      {"repeated name", bytes({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 1, 'A', 0, 0, 0, 0}),
       "spdy: header block with an empty or repeated name"},
      {"trailing bytes", bytes({0, 0, 0, 0, 'x'}), "spdy: header block has trailing bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each block from the helper begins a new zlib stream, so it needs a decompressor that has not
    // read anything yet.
    HeaderDecompressor decompressor;
    const std::string block = deflateWithDictionary(c.plain);
    auto headers = decompressor.decompress(block);
    ASSERT_FALSE(headers.has_value());
    EXPECT_EQ(headers.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orvane::sts::spdy
