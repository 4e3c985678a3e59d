/*
 * Computes SHA-1, SHA-256 and HMAC-SHA-256 with nettle and returns each raw digest in a
 * std::string, which hexEncode can turn into text. Both plain hashes share digestWith, which
 * learns the context and digest sizes from nettle's descriptor of the hash; the HMAC uses its own
 * typed context.
 */
#include "platform/crypto.hpp"

#include <nettle/hmac.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <vector>

namespace orvane::crypto {
namespace {

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The size is passed along because a digest may contain zero bytes, at which a C-string
// constructor would stop.
std::string digestText(const std::uint8_t* digest, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// The digest of `data` by one of nettle's hash functions.
std::string digestWith(const nettle_hash& hash, std::string_view data) {
  // Heap memory is aligned for any of the hash contexts.
  std::vector<std::uint8_t> context(hash.context_size);
  hash.init(context.data());
  hash.update(context.data(), data.size(), bytes(data));
  std::vector<std::uint8_t> digest(hash.digest_size);
  hash.digest(context.data(), digest.size(), digest.data());
  return digestText(digest.data(), digest.size());
}

}  // namespace

std::string sha256(std::string_view data) {
  return digestWith(nettle_sha256, data);
}

std::string sha1(std::string_view data) {
  return digestWith(nettle_sha1, data);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  hmac_sha256_ctx context;
  hmac_sha256_set_key(&context, key.size(), bytes(key));
  hmac_sha256_update(&context, data.size(), bytes(data));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&context, sizeof digest, digest);
  return digestText(digest, sizeof digest);
}

std::string hexEncode(std::string_view raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // The unsigned type keeps bytes from 0x80 up non-negative, so both indices stay within 0 to 15:
  // 0xaf gives 10 and 15, hence "af".
  for (const unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

}  // namespace orvane::crypto
