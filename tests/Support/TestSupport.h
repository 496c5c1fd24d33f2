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
