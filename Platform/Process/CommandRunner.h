#pragma once
// Outside programs that setup and the updater drive (systemctl, an agent's own command line)
// run through this one interface, so that a preview or a test can stand a fake in.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

struct CommandResult {
  // The exit status, or the number of the signal that ended the program.
  std::int32_t status = 0;
  // Standard output and standard error together, as written; invalid UTF-8 as U+FFFD.
  std::string output;

  bool operator==(const CommandResult&) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs the program with the arguments as they are, without a shell. A non-zero status is a
  // result; only a program that cannot be started throws.
  virtual CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) const = 0;
};

// A program's run reported as failed: "“<command line>” failed (exit code N)." with what the
// program said, which names the cause (systemctl's "Failed to connect to bus", say).
struct CommandFailure : std::runtime_error {
  CommandFailure(std::string commandLine, std::int32_t status, std::string output = {});
  std::string commandLine;
  std::int32_t status;
  std::string output;
};

}  // namespace velmo
