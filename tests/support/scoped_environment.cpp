/*
 * Applies a set of environment changes and undoes them on destruction, remembering for each name
 * its old value or that it was unset.
 */
#include "support/scoped_environment.hpp"

#include <cstdlib>

namespace orvane::testing {
namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied before apply runs, because setenv or unsetenv may invalidate the
    // pointer getenv returned.
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    apply(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) apply(name, value);
}

}  // namespace orvane::testing
