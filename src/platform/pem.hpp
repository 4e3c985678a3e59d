// PEM blocks and X.509 certificates inside them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::pem {

struct Block {
  // The label of the BEGIN line ("CERTIFICATE", "PRIVATE KEY", ...).
  std::string type;
  // The decoded contents.
  std::string bytes;
};

// The first PEM block of `data` (text before it is skipped), or nothing when
// there is no well-formed block.
std::optional<Block> decodeFirst(std::string_view data);

// Checks that `der` is exactly one DER-encoded X.509 certificate; fails with
// "x509: malformed certificate" or "x509: trailing data".
Result<void> parseCertificate(std::string_view der);

}  // namespace orvane::pem
