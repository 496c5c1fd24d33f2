#pragma once
// The read-only pass: a shell command so plainly harmless that the phone need not be asked.
// The hook then gets the empty reply and the agent decides under its own rules; nothing is
// approved here. It is an allow-list: a command passes only when every test says yes, and
// whatever the tests do not know goes to the phone as usual.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VelmoCore/Adapters/HookPayload.h"

namespace velmo::ReadOnlyPass {

using Words = std::set<std::string, std::less<>>;

// Longest command that can pass, in characters and in UTF-8 bytes alike.
inline constexpr std::size_t maxLength = 1000;
// Besides ASCII letters and digits, the only characters a passing command may hold: no
// pipes, chains, redirections, variables, globs or substitutions can be written with them.
inline constexpr std::string_view allowedPunctuation = "-_./:=,@+%~'\"^ ";

// Agent name to the name of its shell tool.
const std::map<std::string, std::string, std::less<>>& shellTools();
// The commands that can pass.
const Words& binaries();
const Words& gitVerbs();
// The only words allowed after "git branch".
const Words& gitBranchWords();
// find's actions that run, delete or write.
const Words& findForbidden();
// rg's options that search more than the project's own text or run a program; any long
// option beginning with rgNoIgnorePrefix counts too.
const Words& rgRefusedLongOptions();
const Words& rgRefusedShortOptions();
inline constexpr std::string_view rgNoIgnorePrefix = "no-ignore";
// File and folder names of secrets, matched against a lower-cased path component.
const Words& secretNames();

// The shell command of a permission request for the agent's shell tool (exact names).
std::optional<std::string> command(std::string_view agent, const HookPayload& payload);

bool isReadOnly(std::string_view command);

// Whether one word of a command names a secret, whole or by one of its path components.
bool isSecret(std::string_view word);

}  // namespace velmo::ReadOnlyPass
