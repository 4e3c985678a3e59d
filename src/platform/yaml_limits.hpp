// Bounds on YAML read from files and answers that other people may write (a
// kubeconfig, a login configuration), shared by every reader: how big the text
// may be, how deep it may nest, and how much it may grow when its aliases are
// expanded. yaml-cpp spends some 500 bytes on each node it builds, and aliases
// repeat whole subtrees, so both the written and the expanded size are
// bounded before anything large is built.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace YAML {
class Node;
}

namespace orvane::yaml_limits {

// The largest text read, in bytes.
inline constexpr std::size_t kMaxTextBytes = 8 * 1024 * 1024;
// The deepest nesting of sequences and mappings.
inline constexpr int kMaxDepth = 64;
// The most values (scalars, sequences, mappings, aliases) a text may write,
// and the most a document may hold once its aliases are expanded.
inline constexpr long kMaxValues = 250'000;
// The most bytes of scalar text a document may hold once its aliases are
// expanded.
inline constexpr std::size_t kMaxExpandedBytes = 64 * 1024 * 1024;

// What a scan of a YAML text found, without building its nodes.
struct Outline {
  // The 1-based line where each document of the text starts (an empty text
  // has none).
  std::vector<int> documentLines;
};

// Scans `text` event by event. Fails for text over kMaxTextBytes, and with
// "line N: REASON" for malformed YAML (the parser's reason), nesting deeper
// than kMaxDepth or more than kMaxValues values written.
Result<Outline> outline(std::string_view text);

// The growth of one document while its aliases are expanded: each value
// converted takes one value and the bytes of its text.
class Expansion {
 public:
  // Fails with "document expands to too many values" or "document expands to
  // more than N bytes" once a limit is passed.
  Result<void> take(std::size_t textBytes = 0);

 private:
  long values_ = 0;
  std::size_t bytes_ = 0;
};

// Walks the document `node` as its readers will, aliases expanded, and fails
// with "line N: REASON" when it nests deeper than kMaxDepth (also through an
// alias that repeats its own ancestor) or passes what Expansion allows. A
// document that passes can be converted whole without further checks.
Result<void> measure(const YAML::Node& node);

}  // namespace orvane::yaml_limits
