#pragma once
// Why staging or the signature check turned a build down; the reason shows in log lines and
// check results.

#include <stdexcept>
#include <string>

namespace velmo {

struct UpdateRejection : std::runtime_error {
  explicit UpdateRejection(std::string reason) : std::runtime_error(reason), reason(std::move(reason)) {}
  std::string reason;
};

}  // namespace velmo
