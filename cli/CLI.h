#pragma once
// The entry of velmo: dispatch on the first argument, the usage text, the one way a user
// command fails, and the hub client of the user commands. Every command ends the process
// itself.

#include "cli/HubClient.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmo::CLI {

// The usage text, byte for byte; no line feed after the last line.
extern const std::string_view usage;

// A user command's failure: the message after the "velmo: " prefix and the exit code.
struct Failure {
  std::string message;
  int code = 1;
  bool operator==(const Failure&) const = default;
};

// Exit codes of the user commands.
inline constexpr int runtimeError = 1;
inline constexpr int usageError = 2;

// "unknown option " + the argument, then the usage text on the next line; code 2.
Failure unknownOption(std::string_view argument);
// The usage text alone; code 2.
Failure usageFailure();

// Hands `target`, a file or an address, to the desktop's opener (xdg-open, found on the
// environment's PATH and run without a shell), which shows it and ends; false when there is no
// opener or it cannot start. With VELMO_NO_OPEN=1 nothing is opened, and that is no failure.
bool openOnDesktop(const std::string& target, const EnvironmentMap& environment);

// Writes "velmo: " + the message + a line feed to standard error in one write, then exits.
[[noreturn]] void fail(std::string_view message, int code);
[[noreturn]] void fail(const Failure& failure);

// The parsed value, or the end of the process with the failure.
template <typename T>
const T& orFail(const std::variant<T, Failure>& parsed) {
  if (const auto* failure = std::get_if<Failure>(&parsed)) fail(*failure);
  return std::get<T>(parsed);
}

// Writes all the bytes to the file descriptor; false when it cannot.
bool writeAll(int fd, std::string_view bytes);
// Reads up to the end of the input or `most` bytes, whichever comes first.
std::string readAtMost(int fd, std::size_t most);

// A user command's output on standard output; a write that fails (a full disk, a closed file)
// ends the process with exit 1 rather than a silent success.
void print(std::string_view bytes);

// A client with the token of the home folder, or a failure (exit 1) when there is none.
HubClient loudClient();

// Runs the command that the arguments (without the program name) name.
[[noreturn]] void run(std::span<const std::string> arguments);

}  // namespace velmo::CLI
