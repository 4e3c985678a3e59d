// The whole content of a file, read by a test.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::testing {

// The bytes of the file at `path`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace orvane::testing
