/*
 * Wraps OpenSSL's PEM reader and DER parser, turning their C buffers and return codes into owned
 * strings and results. The bytes of a block found by the first function can be handed to the
 * second for checking.
 */
#include "platform/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace orvane::pem {

std::optional<Block> decodeFirst(std::string_view data) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())),
                                               &BIO_free);
  if (!in) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* bytes = nullptr;
  long length = 0;
  const bool found = PEM_read_bio(in.get(), &name, &header, &bytes, &length) == 1;
  // A failed read leaves entries in this thread's OpenSSL error queue, where a later, unrelated
  // OpenSSL call could mistake them for its own.
  ERR_clear_error();
  if (!found) return std::nullopt;
  Block block{name, std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))};
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(bytes);
  return block;
}

Result<void> parseCertificate(std::string_view der) {
  const auto* start = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* cursor = start;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  ERR_clear_error();
  if (certificate == nullptr) return fail("x509: malformed certificate");
  X509_free(certificate);
  // d2i_X509 moves the cursor past what it consumed, so a cursor short of the end means extra
  // bytes.
  if (cursor != start + der.size()) return fail("x509: trailing data");
  return ok();
}

}  // namespace orvane::pem
