// The seed inputs of a fuzz target, for the unit tests that run each target
// over its seeds.
#pragma once

#include <string>
#include <vector>

namespace orvane::testing {

struct FuzzSeed {
  std::string path;
  std::string bytes;
};

// Every file of fuzz/corpus/<target> under ORVANE_SOURCE_DIR, in directory
// order; a missing variable or directory is recorded as a test failure and
// gives no seeds.
std::vector<FuzzSeed> fuzzSeeds(const std::string& target);

}  // namespace orvane::testing
