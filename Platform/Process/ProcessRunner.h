#pragma once
// Runs a program as a child with its standard input on /dev/null and one pipe for its
// standard output and error. A child still running at the time-out is asked to end
// (SIGTERM to its process group, so that what it started ends too), killed 5 seconds later
// when it has not, and its output no longer waited for.

#include "Platform/Process/CommandRunner.h"

#include <chrono>

namespace velmo {

class ProcessRunner : public CommandRunner {
 public:
  explicit ProcessRunner(double timeout) : timeout(timeout) {}

  // Throws std::system_error when the program cannot be started.
  CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) const override;

  // Seconds after the start at which the child is asked to end.
  double timeout;
  // How long a child asked to end may take before it is killed.
  static constexpr std::chrono::seconds grace{5};
};

}  // namespace velmo
