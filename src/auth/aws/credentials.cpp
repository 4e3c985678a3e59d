/*
 * Supplies environment lookups as callables, backed by the process or by a fixed map, so that
 * providers read variables without knowing which they have.
 */
#include "auth/aws/credentials.hpp"

#include <utility>

#include "platform/files.hpp"

namespace orvane::aws {

Environment processEnvironment() {
  return [](const std::string& name) { return files::getEnv(name.c_str()); };
}

Environment mapEnvironment(std::map<std::string, std::string> variables) {
  // The lambda owns the map, so the lookup stays valid after this function returns.
  return [vars = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::string> nonEmpty(const Environment& env, const std::string& name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace orvane::aws
