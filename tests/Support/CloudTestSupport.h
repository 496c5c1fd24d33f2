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

// The layout of the first cloud database files, whose change numbers were not declared unique,
// for files made as another program could have left them.
inline constexpr const char* firstCloudLayout =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO meta (key, value) VALUES ('nextGeneration', 2);"
    "CREATE TABLE zones (name TEXT PRIMARY KEY, generation INTEGER NOT NULL UNIQUE, lastChange INTEGER NOT NULL);"
    "CREATE TABLE records (zone TEXT NOT NULL REFERENCES zones (name) ON DELETE CASCADE,"
    "  name TEXT NOT NULL, type TEXT NOT NULL, change INTEGER NOT NULL, deleted INTEGER NOT NULL,"
    "  PRIMARY KEY (zone, name));"
    "CREATE INDEX recordsByChange ON records (zone, change);"
    "CREATE TABLE fields (zone TEXT NOT NULL, record TEXT NOT NULL, key TEXT NOT NULL,"
    "  kind INTEGER NOT NULL, value, PRIMARY KEY (zone, record, key),"
    "  FOREIGN KEY (zone, record) REFERENCES records (zone, name) ON DELETE CASCADE);"
    "CREATE TABLE subscriptions (id TEXT PRIMARY KEY,"
    "  zone TEXT NOT NULL REFERENCES zones (name) ON DELETE CASCADE, body TEXT NOT NULL);"
    "PRAGMA user_version = 1;";

inline CloudRecord record(std::string name, std::string type = "VelmoAlert", CloudFields fields = {}) {
  return CloudRecord{std::move(name), std::move(type), std::move(fields)};
}

}  // namespace velmo::testing
