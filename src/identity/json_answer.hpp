// Decoding the identity service's JSON answers into records (see
// platform/record_codec.hpp): unknown keys are ignored; errors read as Go's
// decoder words them ("unexpected end of JSON input", "json: cannot unmarshal
// number into Go struct field R.key of type string").
#pragma once

#include <string_view>

#include "platform/record_codec.hpp"

namespace orvane::identity::json_answer {

using record_codec::parse;

// The wording of the identity service's answers.
const record_codec::Dialect& dialect();

// The whole answer `body` as a record R.
template <class R>
Result<R> decode(std::string_view body) {
  return record_codec::decode<R>(body, dialect());
}

}  // namespace orvane::identity::json_answer
