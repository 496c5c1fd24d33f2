#pragma once
// The rules for commands whose danger lies in a subcommand or a flag rather than in the
// tool's name (git, curl and wget, the container tools), and the two path tests that several
// rules share.

#include "VelmoCore/Risk/ShellCommand.h"
#include "VelmoShared/Requests/CommandRisk.h"

#include <span>
#include <string>
#include <string_view>

namespace velmo::RiskClassifier {

// The verdict, or (medium, unknownCommand) in place of a low one: for commands that run
// something the rules cannot see whole.
CommandRisk notReadOnly(CommandRisk verdict);

// `words` are the words after "git".
CommandRisk git(std::span<const std::string> words);
// `args` are the words after the tool's name, `argFlags` their flags and `rest` their operands.
CommandRisk fetch(std::string_view name, std::span<const std::string> args, const Flags& argFlags,
                  std::span<const std::string> rest);
CommandRisk docker(std::string_view name, std::span<const std::string> args, const Flags& argFlags);

// Writing to a path: (high, writesSensitive) for a sensitive place, else (medium, writesFile).
CommandRisk writes(const std::string& target);

// A file whose contents are secrets: environment files, private keys, credential stores.
bool isSecretPath(std::string_view path);
// A place where writing changes the system, the shell's start-up or a login. "~" is not
// expanded: the name and fragment tests catch the home-folder cases.
bool isSensitiveTarget(std::string_view path);

}  // namespace velmo::RiskClassifier
