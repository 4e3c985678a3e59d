/*
 * Pulls events one at a time from libyaml and turns them into Event values whose views point into
 * the libyaml event held in State. That event is freed at the start of the following next() call
 * or on destruction. Values and nesting are counted as events arrive, so an oversized text is
 * stopped while it is being read. An error from the parser or from a limit is stored in State and
 * returned from then on.
 */
#include "platform/yaml_events.hpp"

#include <yaml.h>

#include <optional>

#include "platform/format.hpp"
#include "platform/yaml_limits.hpp"

namespace orvane::yaml {

struct EventReader::State {
  yaml_parser_t parser{};
  yaml_event_t event{};
  // True while `event` owns libyaml memory, so that it is deleted exactly once.
  bool holdsEvent = false;
  bool ended = false;
  long values = 0;
  int depth = 0;
  std::optional<Error> failure;

  // libyaml gives a null pointer for an absent anchor or tag, which becomes an empty view.
  std::string_view view(const yaml_char_t* text) const {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
  }

  void release() {
    if (holdsEvent) yaml_event_delete(&event);
    holdsEvent = false;
  }

  // go-yaml's rule: a scanner's mark is 0-based and reported one line on,
  // the parser's as it is; a reader error (bad characters) has no line.
  Error parserError() const {
    int line = 0;
    if (parser.problem_mark.line != 0) {
      line = static_cast<int>(parser.problem_mark.line);
      if (parser.error == YAML_SCANNER_ERROR) ++line;
    } else if (parser.context_mark.line != 0) {
      line = static_cast<int>(parser.context_mark.line);
    }
    std::string problem = parser.problem ? parser.problem : "unknown problem parsing YAML content";
    if (parser.error == YAML_MEMORY_ERROR) problem = "out of memory";
    return Error(line != 0 ? format("line %d: %s", line, problem) : problem);
  }

  Result<void> count(int line) {
    if (++values > yaml_limits::kMaxValues)
      return fail(format("line %d: more than %d values", line, yaml_limits::kMaxValues));
    return ok();
  }
  // A collection is both a value and a level of nesting; next() takes the level off again at the
  // matching end event.
  Result<void> open(int line) {
    TRY(count(line));
    if (++depth > yaml_limits::kMaxDepth) return fail(format("line %d: document is nested too deeply", line));
    return ok();
  }
};

EventReader::EventReader(std::string_view text) : state_(std::make_unique<State>()) {
  if (!yaml_parser_initialize(&state_->parser)) {
    state_->failure = Error("out of memory");
    return;
  }
  yaml_parser_set_input_string(&state_->parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
}

EventReader::~EventReader() {
  state_->release();
  yaml_parser_delete(&state_->parser);
}

Result<Event> EventReader::next() {
  State& s = *state_;
  // Frees the strings behind the previous event's views, so this has to come before the next parse
  // overwrites `event`.
  s.release();
  for (;;) {
    if (s.failure) return fail(*s.failure);
    if (s.ended) return Event{};
    if (!yaml_parser_parse(&s.parser, &s.event)) {
      s.failure = s.parserError();
      // Goes back to the top of the loop, where the stored failure is returned. A limit that is
      // passed takes the same way out.
      continue;
    }
    s.holdsEvent = true;
    const yaml_event_t& e = s.event;
    Event out;
    out.line = static_cast<int>(e.start_mark.line) + 1;
    Result<void> counted = ok();
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT: s.release(); continue;
      case YAML_STREAM_END_EVENT:
        s.ended = true;
        s.release();
        return Event{};
      case YAML_DOCUMENT_START_EVENT: out.kind = Event::Kind::documentStart; break;
      case YAML_DOCUMENT_END_EVENT: out.kind = Event::Kind::documentEnd; break;
      case YAML_ALIAS_EVENT:
        out.kind = Event::Kind::alias;
        out.anchor = s.view(e.data.alias.anchor);
        counted = s.count(out.line);
        break;
      case YAML_SCALAR_EVENT:
        out.kind = Event::Kind::scalar;
        out.anchor = s.view(e.data.scalar.anchor);
        out.tag = s.view(e.data.scalar.tag);
        // Uses the length libyaml gives, since a quoted scalar may contain a NUL byte through an
        // escape.
        out.text = std::string_view(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        out.plain =
            out.tag.empty() && e.data.scalar.plain_implicit && e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        counted = s.count(out.line);
        break;
      case YAML_SEQUENCE_START_EVENT:
        out.kind = Event::Kind::sequenceStart;
        out.anchor = s.view(e.data.sequence_start.anchor);
        out.tag = s.view(e.data.sequence_start.tag);
        counted = s.open(out.line);
        break;
      case YAML_MAPPING_START_EVENT:
        out.kind = Event::Kind::mappingStart;
        out.anchor = s.view(e.data.mapping_start.anchor);
        out.tag = s.view(e.data.mapping_start.tag);
        counted = s.open(out.line);
        break;
      case YAML_SEQUENCE_END_EVENT:
        out.kind = Event::Kind::sequenceEnd;
        --s.depth;
        break;
      case YAML_MAPPING_END_EVENT:
        out.kind = Event::Kind::mappingEnd;
        --s.depth;
        break;
    }
    // Checked after the switch, so the event that passes a limit is not handed out.
    if (!counted) {
      s.failure = counted.error();
      continue;
    }
    return out;
  }
}

}  // namespace orvane::yaml
