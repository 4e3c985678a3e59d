// Bounds on YAML read from files and answers that other people may write (a
// kubeconfig, a login configuration), shared by every reader: how big the text
// may be, how much and how deep it may write, and how much its aliases may add
// once expanded. The readers build only what the text writes plus what the
// aliases add, so the memory a reading takes is a small multiple of the text's
// size plus a fixed allowance for aliases.
#pragma once

#include <cstddef>

#include "platform/error.hpp"

namespace orvane::yaml_limits {

// The largest text read, in bytes (a kubeconfig of 50,000 clusters, users and
// contexts takes about 17 MB).
inline constexpr std::size_t kMaxTextBytes = 64 * 1024 * 1024;
// The deepest nesting of sequences and mappings.
inline constexpr int kMaxDepth = 64;
// The most values (scalars, sequences, mappings, aliases) a text may write.
inline constexpr long kMaxValues = 4'000'000;
// The most values aliases may add to a document once expanded, beyond the
// ones it writes.
inline constexpr long kMaxAliasValues = 250'000;
// The most bytes of scalar text aliases may add to a document once expanded.
inline constexpr std::size_t kMaxAliasBytes = 16 * 1024 * 1024;

// The growth of one document through its aliases: each alias expanded adds
// the values and scalar bytes of the node it repeats.
class AliasBudget {
 public:
  // Fails with "document expands to too many values through aliases (at
  // most N more)" or "document expands to more than N bytes through aliases"
  // once a limit is passed.
  Result<void> take(long values, std::size_t textBytes);

 private:
  long values_ = 0;
  std::size_t bytes_ = 0;
};

// The growth of a conversion that walks a document with its aliases
// expanded: each value converted takes one value and the bytes of its text,
// up to what a document may write plus what its aliases may add.
class Expansion {
 public:
  // Fails with "document expands to too many values" or "document expands to
  // more than N bytes" once a limit is passed.
  Result<void> take(std::size_t textBytes = 0);

 private:
  long values_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace orvane::yaml_limits
