#pragma once
// Header fields of a request or a response, in the order they were given. Names keep the case
// they were written in and compare without regard to ASCII case.

#include "VelmoShared/Text/ASCII.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::HTTP {

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

  // The values of every field with this name, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // The values of every field with this name joined with ", "; none when there is no such field.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }

 private:
  std::vector<Field> fields_;
};

// Header names and tokens compare without regard to ASCII case.
using Text::equalsIgnoringCase;

}  // namespace velmo::HTTP
