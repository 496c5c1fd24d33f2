#pragma once
// Helpers for tests that drive a cloud database.

#include "Platform/Cloud/CloudDatabase.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace velmo::testing {

// The cloud error an operation throws, if any.
template <typename Operation>
std::optional<CloudError> cloudError(Operation&& operation) {
  try {
    std::forward<Operation>(operation)();
  } catch (const CloudError& error) {
    return error;
  }
  return std::nullopt;
}

// Item to its error code, 0 for success.
inline std::map<std::string, int> codes(const std::vector<CloudItemResult>& results) {
  std::map<std::string, int> out;
  for (const auto& result : results) out[result.item] = result.error ? result.error->codeNumber() : 0;
  return out;
}

inline CloudRecord record(std::string name, std::string type = "VelmoAlert", CloudFields fields = {}) {
  return CloudRecord{std::move(name), std::move(type), std::move(fields)};
}

}  // namespace velmo::testing
