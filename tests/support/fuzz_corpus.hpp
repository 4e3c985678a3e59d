// The seed inputs of a fuzz target, for the unit tests that run each target
// over its seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

using FuzzTarget = int (*)(const std::uint8_t* data, std::size_t size);

// Runs `target` over every seed of fuzz/corpus/<corpus>, each under a trace
// naming the seed: `check` first states what the seed itself must be (a fatal
// failure there ends the run), then the target must return 0. At least
// `minimumSeeds` seeds must exist, so an emptied corpus fails.
void runFuzzCorpus(const std::string& corpus, FuzzTarget target, std::size_t minimumSeeds,
                   const std::function<void(const FuzzSeed&)>& check);

}  // namespace orvane::testing
