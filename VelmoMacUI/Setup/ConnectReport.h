#pragma once
// The outcome of one connect-many run: per agent tried, in order, whether it was connected.

#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct ConnectReport {
  struct Entry {
    std::string agent;
    // None when the agent was connected; else the failure text of what stopped it.
    std::optional<std::string> failure;
    bool operator==(const Entry&) const = default;
  };

  std::vector<Entry> entries;

  bool operator==(const ConnectReport&) const = default;
};

}  // namespace velmo
