/*
 * Keeps running totals for one document and fails once a total passes its limit. Amounts are added
 * before the comparison, so reaching a limit exactly is still allowed.
 */
#include "platform/yaml_limits.hpp"

#include "platform/format.hpp"

namespace orvane::yaml_limits {

Result<void> AliasBudget::take(long values, std::size_t textBytes) {
  values_ += values;
  if (values_ > kMaxAliasValues)
    return fail(
        format("document expands to too many values through aliases (at most %d more)", kMaxAliasValues));
  bytes_ += textBytes;
  if (bytes_ > kMaxAliasBytes)
    return fail(format("document expands to more than %d bytes through aliases", kMaxAliasBytes));
  return ok();
}

Result<void> Expansion::take(std::size_t textBytes) {
  // The two allowances together admit 4,250,000 values; the next one fails.
  if (++values_ > kMaxValues + kMaxAliasValues) return fail("document expands to too many values");
  bytes_ += textBytes;
  if (bytes_ > kMaxTextBytes + kMaxAliasBytes)
    return fail(format("document expands to more than %d bytes", kMaxTextBytes + kMaxAliasBytes));
  return ok();
}

}  // namespace orvane::yaml_limits
