/*
 * Provides repeated strings, the shared data folder and environment changes that last as long as
 * an object.
 */
#include "tests/Support/TestSupport.h"

#include <cstdlib>

namespace velmo::testing {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

std::filesystem::path supportData() { return VELMO_SUPPORT_DATA_DIR; }

ScopedEnvironment::ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name);
    // The value is copied because setenv may invalidate getenv's pointer; nullopt means unset,
    // unlike an empty value.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // Backwards, so that a name listed twice ends with the value saved first, the one from before
  // the object.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

}  // namespace velmo::testing
