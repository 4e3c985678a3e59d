// A YAML document as a tree of nodes, for readers that look at the document
// before they decide what it means (the login configuration's records). Built
// from the parser's events; an alias shares the node of its anchor.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace orvane::yaml {

class Node {
 public:
  // A node that is absent (a document with nothing in it) is null; so is a
  // plain scalar without tag that reads as null ("", "~", "null", "Null",
  // "NULL").
  enum class Kind { null, scalar, sequence, mapping };

  Node() = default;

  Kind kind() const;
  bool isScalar() const { return kind() == Kind::scalar; }
  bool isSequence() const { return kind() == Kind::sequence; }
  bool isMapping() const { return kind() == Kind::mapping; }

  // "?" for a plain scalar without tag, "!" for any other node without tag,
  // else the tag as resolved ("tag:yaml.org,2002:str" for "!!str").
  const std::string& tag() const;
  // A scalar's text ("" for any other node).
  const std::string& text() const;
  // The 1-based line where the node starts (0 for an absent node).
  int line() const;

  // A sequence's items (none for any other node).
  std::size_t size() const;
  const Node& operator[](std::size_t index) const;
  // A mapping's keys and values in the order written (none for any other
  // node).
  const std::vector<std::pair<Node, Node>>& entries() const;

 private:
  struct Data;
  explicit Node(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
  friend class TreeBuilder;
};

// What a reading of a text holds: its first document, where each document
// starts, and how reading on after the first document failed, if it did.
// Text after the first document that does not start a document (content
// after "...") counts as a second document at the line where the first one
// ended.
struct Tree {
  Node root;
  std::vector<int> documentLines;
  std::optional<Error> laterFailure;
};

// Reads `text` whole and builds its first document; later documents are only
// checked (see Tree::laterFailure). Fails as yaml::EventReader does ("line N: ..."), for an alias
// whose anchor is unknown or still open, and when aliases add more than
// yaml_limits::AliasBudget allows or nest deeper than yaml_limits::kMaxDepth.
Result<Tree> parseTree(std::string_view text);

}  // namespace orvane::yaml
