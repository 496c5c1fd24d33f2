#pragma once
// Why staging or the signature check turned a build down; the reason shows in log lines and
// check results, and the cause, what failed underneath (none when the reason says it all), only
// in the log, after the reason.

#include <stdexcept>
#include <string>

namespace velmo {

struct UpdateRejection : std::runtime_error {
  explicit UpdateRejection(std::string reason, std::string cause = {})
      : std::runtime_error(reason), reason(std::move(reason)), cause(std::move(cause)) {}
  std::string reason;
  std::string cause;
};

}  // namespace velmo
