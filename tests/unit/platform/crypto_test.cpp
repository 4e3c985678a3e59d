/*
 * Compares the SHA-1, SHA-256 and HMAC-SHA-256 functions with known answers. They return raw
 * bytes, so each result goes through hexEncode, which is also checked by itself at the end.
 */
#include "platform/crypto.hpp"

#include <gtest/gtest.h>

namespace orvane::crypto {
namespace {

// Published test vectors: FIPS 180-2 for the digests, RFC 4231 for HMAC.
TEST(Crypto, DigestsAndMacsMatchThePublishedVectors) {
  EXPECT_EQ(hexEncode(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hexEncode(sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  const struct {
    std::string key, data, mac;
  } macs[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : macs) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(hexEncode(hmacSha256(c.key, c.data)), c.mac);
  }
  // The explicit length keeps the leading zero byte. 00 and 0f need their leading zero digit, and
  // a0 and ff must not be sign-extended where char is signed.
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(hexEncode(""), "");
}

}  // namespace
}  // namespace orvane::crypto
