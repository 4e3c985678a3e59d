// Environment variables set (or removed) for the life of a test and restored
// afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace orvane::testing {

class ScopedEnvironment {
 public:
  // Sets each named variable to its value, or removes it for nullopt.
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  // Restores every variable to what it was before.
  ~ScopedEnvironment();

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvane::testing
