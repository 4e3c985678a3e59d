// Durations as text for people.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::credentials {

// "H hr(s) M min(s) S sec(s)" with the parts that are not zero, e.g. 3725 gives
// "1 hr(s) 2 min(s) 5 sec(s)" and 120 gives "2 min(s)". Parts are truncated
// toward zero, so a negative count gives negative parts ("-1 min(s) -1 sec(s)");
// 0 gives "".
std::string SecondsToHrsMinSecs(std::int32_t seconds);

}  // namespace orvane::credentials
