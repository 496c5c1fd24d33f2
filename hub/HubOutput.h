#pragma once
// What velmod says. Everything goes to standard error (or the --log file that replaced it), one
// whole line per write so that lines of different sources never interleave; only --version and
// --help write to standard output.

#include <filesystem>
#include <string_view>

namespace velmo::HubOutput {

// "velmod: " + message + a line feed on standard error.
void log(std::string_view message);
// log(message), then exit status 1. Every start-up error ends here.
[[noreturn]] void fail(std::string_view message);
// The line as it is, plus a line feed, on standard error.
void writeLine(std::string_view line);
// The version and a line feed on standard output.
void printVersion();
// The text as it is on standard output.
void print(std::string_view text);

// Sends standard output and standard error to the end of the file, made 0600 when missing, its
// folder 0700, never through a symbolic link at its last component. Fails through fail() when
// the file cannot be opened.
void redirectOutput(const std::filesystem::path& file);

}  // namespace velmo::HubOutput
