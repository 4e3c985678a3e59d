// The order go-yaml v2 gives the keys of a mapping it writes.
#pragma once

#include <string_view>

namespace orvane::yaml {

// True when key `a` sorts before key `b` in the natural order that go-yaml
// gives mapping keys.
bool naturalLess(std::string_view a, std::string_view b);

}  // namespace orvane::yaml
