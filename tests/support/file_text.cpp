/*
 * Copies a file through a string stream, in binary mode so that line endings are not translated.
 */
#include "support/file_text.hpp"

#include <fstream>
#include <sstream>

namespace orvane::testing {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvane::testing
