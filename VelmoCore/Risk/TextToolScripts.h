#pragma once
// awk and sed are read-only tools only while their programs are: both languages can also run
// commands and write files. These tests look into the program text for that.

#include <span>
#include <string>

namespace velmo::RiskClassifier {

// True when an awk program among the arguments calls system(), pipes to or from a command,
// redirects print output, or makes an indirect call or directive; also when the program
// comes from a file or an extension (-f, -E, -i, -l), which cannot be looked into.
bool awkCanRunOrWrite(std::span<const std::string> args);

// True when a sed script among the arguments has a w, W or e command, or an s command with
// the w or e flag, or a command these tests do not know; also for a script file (-f).
bool sedCanRunOrWrite(std::span<const std::string> args);

}  // namespace velmo::RiskClassifier
