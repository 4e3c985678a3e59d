/*
 * Turns the parser's event stream into a tree of nodes that share their data through
 * reference-counted pointers. A start event pushes an open collection on a stack, an end event
 * pops it, and finished nodes go through place into the collection on top, or become the root when
 * the stack is empty. Sizes and heights are summed up on the way, so an alias can be checked
 * against the limits without walking its anchor's tree. Once a second document starts, events are
 * still read but build nothing.
 */
#include "platform/yaml_tree.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/format.hpp"
#include "platform/yaml_events.hpp"
#include "platform/yaml_limits.hpp"

namespace orvane::yaml {

struct Node::Data {
  Kind kind = Kind::null;
  std::string tag;
  std::string text;
  int line = 0;
  std::vector<Node> items;
  std::vector<std::pair<Node, Node>> entries;
  // Values and scalar bytes within, aliases expanded, and levels of nesting.
  long values = 1;
  std::size_t bytes = 0;
  int height = 0;
};

namespace {

const std::string& emptyText() {
  static const std::string text;
  return text;
}

bool isNullText(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

}  // namespace

// An absent node holds no data pointer and reads as null here; a parsed null has data and so keeps
// its tag and line.
Node::Kind Node::kind() const {
  return data_ ? data_->kind : Kind::null;
}
const std::string& Node::tag() const {
  static const std::string kNone = "?";
  return data_ ? data_->tag : kNone;
}
const std::string& Node::text() const {
  return data_ ? data_->text : emptyText();
}
int Node::line() const {
  return data_ ? data_->line : 0;
}
std::size_t Node::size() const {
  return data_ ? data_->items.size() : 0;
}
const Node& Node::operator[](std::size_t index) const {
  return data_->items.at(index);
}
const std::vector<std::pair<Node, Node>>& Node::entries() const {
  static const std::vector<std::pair<Node, Node>> kNone;
  return data_ ? data_->entries : kNone;
}

class TreeBuilder {
 public:
  Result<Tree> build(std::string_view text) {
    EventReader reader(text);
    for (;;) {
      auto next = reader.next();
      if (!next) {
        // Lines count from 1, so 0 means that the first document has not ended yet and there is no
        // finished tree to return.
        if (firstEndLine_ == 0) return fail(next.error());
        // Whatever follows the first document was meant as another one.
        if (tree_.documentLines.size() == 1) tree_.documentLines.push_back(firstEndLine_);
        tree_.laterFailure = next.error();
        return std::move(tree_);
      }
      const Event& event = *next;
      switch (event.kind) {
        case Event::Kind::streamEnd: return std::move(tree_);
        case Event::Kind::documentStart:
          tree_.documentLines.push_back(event.line);
          building_ = tree_.documentLines.size() == 1;
          // Anchors are scoped to one document in YAML, so names from the previous one must not
          // resolve here.
          anchors_.clear();
          break;
        case Event::Kind::documentEnd:
          if (tree_.documentLines.size() == 1) firstEndLine_ = event.line;
          break;
        case Event::Kind::scalar: TRY(scalar(event)); break;
        case Event::Kind::alias: TRY(alias(event)); break;
        case Event::Kind::sequenceStart: open(event, Node::Kind::sequence); break;
        case Event::Kind::mappingStart: open(event, Node::Kind::mapping); break;
        case Event::Kind::sequenceEnd:
        case Event::Kind::mappingEnd: close(); break;
      }
    }
  }

 private:
  // A collection still being filled; key holds a mapping's key until its value arrives.
  struct Open {
    std::shared_ptr<Node::Data> data;
    std::optional<Node> key;
  };

  static std::string tagOf(const Event& event) {
    if (!event.tag.empty()) return std::string(event.tag);
    return event.plain ? "?" : "!";
  }

  void open(const Event& event, Node::Kind kind) {
    if (!building_) return;
    auto data = std::make_shared<Node::Data>();
    data->kind = kind;
    data->tag = tagOf(event);
    data->line = event.line;
    // An anchor names its node from where the node starts, as go-yaml's
    // does: an alias inside the node names the node itself.
    if (!event.anchor.empty()) anchors_[std::string(event.anchor)] = Node(data);
    stack_.push_back(Open{std::move(data), std::nullopt});
  }

  Result<void> scalar(const Event& event) {
    if (!building_) return ok();
    auto data = std::make_shared<Node::Data>();
    data->kind = event.plain && isNullText(event.text) ? Node::Kind::null : Node::Kind::scalar;
    data->tag = tagOf(event);
    data->line = event.line;
    // A null keeps no text, so a written ~ adds one value and no bytes to the totals.
    if (data->kind == Node::Kind::scalar) data->text = std::string(event.text);
    data->bytes = data->text.size();
    Node node(std::move(data));
    if (!event.anchor.empty()) anchors_[std::string(event.anchor)] = node;
    place(std::move(node));
    return ok();
  }

  Result<void> alias(const Event& event) {
    if (!building_) return ok();
    auto found = anchors_.find(std::string(event.anchor));
    if (found == anchors_.end()) return fail(format("unknown anchor '%s' referenced", event.anchor));
    const Node::Data& anchored = *found->second.data_;
    // This has to come before the totals are used, because a collection still on the stack has
    // only counted the children placed so far. In &a [1, *a] the alias finds its own sequence open
    // and fails.
    for (const Open& open : stack_) {
      if (open.data.get() == &anchored)
        return fail(format("anchor '%s' value contains itself", event.anchor));
    }
    // Each use of the anchor is charged in full even though the nodes are shared, since a reader
    // walking the tree meets them again every time.
    if (auto taken = budget_.take(anchored.values, anchored.bytes); !taken)
      return fail(format("line %d: %v", event.line, taken.error()));
    // With 3 collections open and an anchored [[x]] of height 2, the result would reach level 5.
    if (static_cast<int>(stack_.size()) + anchored.height > yaml_limits::kMaxDepth)
      return fail(format("line %d: document is nested too deeply", event.line));
    place(found->second);
    return ok();
  }

  void close() {
    if (!building_) return;
    // Popped before placing, so that place sees the enclosing collection on top.
    Open done = std::move(stack_.back());
    stack_.pop_back();
    place(Node(std::move(done.data)));
  }

  // Adds the child's totals to its parent, which passes its own on when it closes. The sequence
  // [a, bc] ends with 3 values (itself included), 3 bytes and height 1.
  void place(Node node) {
    if (stack_.empty()) {
      tree_.root = std::move(node);
      return;
    }
    Open& parent = stack_.back();
    const Node::Data* child = node.data_.get();
    parent.data->values += child->values;
    parent.data->bytes += child->bytes;
    parent.data->height = std::max(parent.data->height, child->height + 1);
    if (parent.data->kind == Node::Kind::sequence) {
      parent.data->items.push_back(std::move(node));
    } else if (!parent.key) {
      parent.key = std::move(node);
    } else {
      parent.data->entries.emplace_back(std::move(*parent.key), std::move(node));
      parent.key.reset();
    }
  }

  Tree tree_;
  std::vector<Open> stack_;
  std::unordered_map<std::string, Node> anchors_;
  yaml_limits::AliasBudget budget_;
  bool building_ = false;
  int firstEndLine_ = 0;
};

Result<Tree> parseTree(std::string_view text) {
  return TreeBuilder().build(text);
}

}  // namespace orvane::yaml
