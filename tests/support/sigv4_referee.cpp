/*
 * Passes the request as a single JSON argument to the Node presigner and returns the whole process
 * result, so a caller must check the exit status as well as the Result.
 */
#include "support/sigv4_referee.hpp"

#include <cstdlib>
#include <string>

namespace orvane::testing {

Result<ProcessResult> runSigv4Referee(const nlohmann::json& request) {
  const char* source = std::getenv("ORVANE_SOURCE_DIR");
  if (source == nullptr) return fail("ORVANE_SOURCE_DIR is not set: run the tests through ctest");
  return runProcess("node", {std::string(source) + "/tests/peers/sigv4_referee.js", request.dump()});
}

}  // namespace orvane::testing
