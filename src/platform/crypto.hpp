// The message digests and MACs the program computes itself (AWS request
// signing, PKCE, cache file names, the WebSocket handshake), on nettle. TLS
// and key handling stay with OpenSSL; this is only for hashing, so that the
// small front program can sign an AWS token without loading OpenSSL.
#pragma once

#include <string>
#include <string_view>

namespace orvane::crypto {

// The raw 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);
// The raw 20-byte SHA-1 digest of `data` (names and handshakes only, never
// for security).
std::string sha1(std::string_view data);
// The raw 32-byte HMAC-SHA-256 of `data` under `key`.
std::string hmacSha256(std::string_view key, std::string_view data);
// Lower-case hex of raw bytes.
std::string hexEncode(std::string_view bytes);

}  // namespace orvane::crypto
