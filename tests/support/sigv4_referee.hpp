// The independent AWS Signature Version 4 presigner of tests/peers
// (sigv4_referee.js, over the aws4 package), against which the signer's
// output is checked.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "support/process.hpp"

namespace orvane::testing {

// Runs the referee with `request` (host, path, query, headers, region,
// service, date "YYYYMMDDTHHMMSSZ", expires, accessKeyId, secretAccessKey,
// sessionToken); on exit status 0 its standard output is the presigned URL.
// Fails when ORVANE_SOURCE_DIR is not set or node cannot be started.
Result<ProcessResult> runSigv4Referee(const nlohmann::json& request);

}  // namespace orvane::testing
