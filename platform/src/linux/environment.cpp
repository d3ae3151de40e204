/*
 * Copies the process's environment into an owned map, which can then be edited and searched
 * without touching the real one.
 */
#include <unistd.h>

#include "platform/process.hpp"

namespace halvenrod::platform {

Environment Environment::current() {
  Environment env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // Only the first '=' splits, so A=b=c gives A the value b=c. When a name appears twice,
    // emplace keeps the first.
    env.vars_.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return env;
}

void Environment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
}

void Environment::remove(std::string_view name) {
  if (auto it = vars_.find(name); it != vars_.end()) vars_.erase(it);
}

std::optional<std::string> Environment::get(std::string_view name) const {
  if (auto it = vars_.find(name); it != vars_.end()) return it->second;
  return std::nullopt;
}

}  // namespace halvenrod::platform
