#pragma once
// One record of the cloud database as plain values: its name inside the zone, its type and its
// fields. A field holds text, a point in time or bytes, the three kinds the zone's records use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

using CloudDate = std::chrono::system_clock::time_point;
using CloudBytes = std::vector<std::uint8_t>;
using CloudValue = std::variant<std::string, CloudDate, CloudBytes>;
using CloudFields = std::map<std::string, CloudValue, std::less<>>;

struct CloudRecord {
  std::string name;
  std::string type;
  CloudFields fields;

  bool operator==(const CloudRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CloudRecord& record);

}  // namespace velmo
