// The events of a YAML text as libyaml's parser reports them (the parser
// go-yaml, and so kubectl, is a port of), with the bounds of
// platform/yaml_limits on what the text writes applied as they come.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace orvane::yaml {

struct Event {
  enum class Kind {
    documentStart,
    documentEnd,
    scalar,
    alias,
    sequenceStart,
    sequenceEnd,
    mappingStart,
    mappingEnd,
    streamEnd,
  };
  Kind kind = Kind::streamEnd;
  // The 1-based line where the event starts.
  int line = 0;
  // The anchor a node defines, or the one an alias names; empty when none.
  std::string_view anchor;
  // A scalar's or a collection's tag as resolved ("tag:yaml.org,2002:str" for
  // "!!str", "!" for a lone "!"); empty when none was written.
  std::string_view tag;
  // A scalar's text.
  std::string_view text;
  // Whether a scalar was written plain (unquoted, no block style) without a
  // tag, so that its meaning comes from its text.
  bool plain = false;
};

// Reads the events of one text. The text must outlive the reader; an event's
// views stay valid until the next call to next().
class EventReader {
 public:
  explicit EventReader(std::string_view text);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // The next event; after Kind::streamEnd, streamEnd again. Malformed YAML
  // fails with go-yaml's words and line rule ("line N: did not find expected
  // key", "control characters are not allowed"); so do more than
  // yaml_limits::kMaxValues values written ("line N: more than N values") and
  // nesting deeper than yaml_limits::kMaxDepth ("line N: document is nested
  // too deeply"). After a failure every call fails the same way.
  Result<Event> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::yaml
