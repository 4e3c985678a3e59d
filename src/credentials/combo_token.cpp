/*
 * Packs an ID token and an access token into one base64 string and reads the binary form back. The
 * binary form is a protobuf message whose field 1 is a nested message, with the ID token as its
 * field 1 and the access token as its field 2. Writing builds the nested message first, since its
 * length precedes it. Reading runs one reader over the outer bytes and another over each nested
 * value.
 */
#include "credentials/combo_token.hpp"

#include <cstdint>

#include "platform/base64.hpp"
#include "platform/format.hpp"
#include "platform/utf8.hpp"

namespace orvane::credentials {
namespace {

// A key is the field number shifted left by three, or'ed with the wire type: 1 << 3 | 2 is 0x0A
// and 2 << 3 | 2 is 0x12.
constexpr unsigned char kField1Bytes = 0x0A;  // field 1, wire type 2 (length-delimited)
constexpr unsigned char kField2Bytes = 0x12;  // field 2, wire type 2

// Writes seven bits per byte, lowest first, with the high bit set on all but the last: 300 becomes
// AC 02.
void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void appendField(std::string& out, unsigned char key, std::string_view bytes) {
  out += static_cast<char>(key);
  appendVarint(out, bytes.size());
  out.append(bytes);
}

// Reads length-delimited fields of a message, in any order, as proto3 parsers do.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool done() const { return pos_ >= bytes_.size(); }

  Result<std::uint64_t> varint() {
    std::uint64_t value = 0;
    // Shifts run from 0 to 63, so a tenth byte that still has its high bit set ends in the
    // overflow error.
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return fail("unexpected end of message");
      const auto byte = static_cast<unsigned char>(bytes_[pos_++]);
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return fail("varint overflow");
  }

  // The next field: its number and, for length-delimited fields, its bytes.
  Result<std::pair<std::uint64_t, std::string_view>> field() {
    TRY_ASSIGN(const std::uint64_t key, varint());
    // Fields of other wire types fail the parse instead of being skipped.
    if ((key & 7) != 2) return fail(format("unexpected wire type %d", key & 7));
    TRY_ASSIGN(const std::uint64_t length, varint());
    // Compared with the bytes left, because adding a huge length to pos_ could wrap around and
    // pass.
    if (length > bytes_.size() - pos_) return fail("unexpected end of message");
    // A view into the input, not a copy, so the input must outlive it.
    const auto value = bytes_.substr(pos_, length);
    pos_ += length;
    return std::pair{key >> 3, value};
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::string> serializeBearerToken(const BearerToken& token) {
  std::string out;
  // No combo token gives an empty message, which parses back to a token without one.
  if (!token.oidc_combo_token) return out;
  const OIDCComboToken& combo = *token.oidc_combo_token;
  // Protobuf string fields must hold valid UTF-8.
  if (!utf8::valid(combo.id_token) || !utf8::valid(combo.access_token)) {
    return fail("string field contains invalid UTF-8");
  }
  std::string inner;
  if (!combo.id_token.empty()) appendField(inner, kField1Bytes, combo.id_token);
  if (!combo.access_token.empty()) appendField(inner, kField2Bytes, combo.access_token);
  // Written even when inner is empty, as 0A 00, so a combo with two empty tokens stays distinct
  // from none. Tokens "a" and "b" give 0A 06 0A 01 61 12 01 62.
  appendField(out, kField1Bytes, inner);
  return out;
}

Result<BearerToken> parseBearerToken(std::string_view bytes) {
  BearerToken token;
  Reader outer(bytes);
  while (!outer.done()) {
    TRY_ASSIGN(const auto field, outer.field());
    // field() has already moved past the value, so skipping an unknown number needs no more work.
    if (field.first != 1) continue;
    OIDCComboToken combo;
    Reader inner(field.second);
    while (!inner.done()) {
      TRY_ASSIGN(const auto member, inner.field());
      if (member.first == 1) combo.id_token = std::string(member.second);
      if (member.first == 2) combo.access_token = std::string(member.second);
    }
    token.oidc_combo_token = std::move(combo);
  }
  return token;
}

Result<std::string> EncodedComboToken(std::string_view idToken, std::string_view accessToken) {
  const BearerToken token{OIDCComboToken{std::string(idToken), std::string(accessToken)}};
  auto bytes = serializeBearerToken(token);
  if (!bytes) return fail(errorf("could not encode combo token: %v", bytes.error()));
  return base64::encode(*bytes, base64::kStdEncoding);
}

}  // namespace orvane::credentials
