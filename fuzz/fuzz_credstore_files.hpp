// libFuzzer target: the credential-store files (read from the home directory,
// where anything may have been left). Whatever decodes must be written again
// without failing and read back as the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "credstore/json_format.hpp"

namespace orvane::fuzz {

template <class Record, class Decode, class Encode>
void roundTrip(std::string_view text, Decode decode, Encode encode) {
  auto record = decode(text);
  if (!record) return;
  auto written = encode(*record);
  if (!written) __builtin_trap();
  auto again = decode(*written);
  if (!again || !(*again == *record)) __builtin_trap();
}

inline int fuzzCredstoreFiles(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roundTrip<credstore::LoginTokenJSONRecord>(text, credstore::decodeLoginTokenFile,
                                             credstore::encodeLoginTokenFile);
  roundTrip<credstore::STSTokenRecordsFile>(text, credstore::decodeSTSTokenRecordsFile,
                                            credstore::encodeSTSTokenRecordsFile);
  return 0;
}

}  // namespace orvane::fuzz
