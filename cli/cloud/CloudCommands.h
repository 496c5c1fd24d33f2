#pragma once
// `velmo cloud`: signing in to the cloud's web services, so that the bridge's records reach the
// user's own private database, signing out, and saying which. Run as velmo-cloud, apart from
// velmo: its HTTPS client (libcurl, Asio) stays out of the program that agents' hooks start.

#include "cli/CLI.h"

#include <span>
#include <string>
#include <variant>

namespace velmo::CloudCommands {

// The usage text; no line feed after the last line.
extern const std::string_view usage;
// The usage error of `sign-in --paste` with anything after it.
extern const std::string_view pasteArgument;

struct Options {
  enum class Command { signIn, signOut, status };
  Command command = Command::status;
  bool paste = false;  // the address or token on standard input, or typed at a hidden prompt
  bool operator==(const Options&) const = default;
};

// The arguments after "cloud".
std::variant<Options, CLI::Failure> parse(std::span<const std::string> arguments);

// Runs the command and ends the process.
[[noreturn]] void run(std::span<const std::string> arguments);

}  // namespace velmo::CloudCommands
