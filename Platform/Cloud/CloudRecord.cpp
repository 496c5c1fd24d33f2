/*
 * Prints a record on one line, its fields in key order, with text in quotes but not escaped, dates
 * as nanoseconds since the epoch and bytes only by their count.
 */
#include "Platform/Cloud/CloudRecord.h"

#include <ostream>

namespace velmo {

std::ostream& operator<<(std::ostream& out, const CloudRecord& record) {
  out << record.type << ' ' << record.name << " {";
  // Empty until the first field is written, so a record without fields ends in "{}".
  const char* separator = "";
  for (const auto& [key, value] : record.fields) {
    out << separator << key << ": ";
    separator = ", ";
    if (const auto* text = std::get_if<std::string>(&value)) {
      out << '"' << *text << '"';
    } else if (const auto* date = std::get_if<CloudDate>(&value)) {
      out << "date " << std::chrono::duration_cast<std::chrono::nanoseconds>(date->time_since_epoch()).count() << "ns";
    } else {
      out << std::get<CloudBytes>(value).size() << " bytes";
    }
  }
  return out << '}';
}

}  // namespace velmo
