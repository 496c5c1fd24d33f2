#pragma once
// Small helpers shared by the test suites.

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::testing {

std::string repeat(std::string_view s, std::size_t n);

// tests/Support/data, the files several suites share.
std::filesystem::path supportData();

// Whether a program a test starts inherits this variable of the test's own environment: not the
// hub's own (VELMO_…), nor the folders where the caller's user keeps configuration, data,
// caches and state (XDG_CONFIG_HOME, …), so that the program reads and writes under the HOME a
// test gives it, whatever the caller's session says. Runtime folders and the bus stay.
inline bool inheritedByPrograms(std::string_view name) {
  return !name.starts_with("VELMO_") && name != "XDG_CONFIG_HOME" && name != "XDG_DATA_HOME" &&
         name != "XDG_CACHE_HOME" && name != "XDG_STATE_HOME";
}

// Sets or clears environment variables for one test and puts the old values back after.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace velmo::testing
