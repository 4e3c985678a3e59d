// The zlib dictionary that SPDY/3 header blocks are compressed with.
#pragma once

#include <span>

namespace orvane::sts::spdy {

// The SPDY/3 header-compression dictionary (1423 bytes).
std::span<const unsigned char> headerDictionary();

}  // namespace orvane::sts::spdy
