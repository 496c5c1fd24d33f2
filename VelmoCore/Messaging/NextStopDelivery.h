#pragma once
// Codex and Cursor cannot be woken by a waiting listener: the phone's messages wait in the hub
// until the agent's turn stops, when its stop hook runs `velmo listen <agent>`. These are that
// exchange's two agent-specific pieces: which stop hooks end a finished turn (and of which
// session), and the hook answer that makes the agent carry on with the kept messages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::NextStopDelivery {

// The longest the command-line tool waits for the hub's kept messages.
inline constexpr double hubWaitSeconds = 3;

// The session id of a finished turn in the agent's stop hook; nullopt for every other hook,
// for JSON that is not an object, and for an agent other than codex and cursor.
std::optional<std::string> session(std::string_view agent, std::string_view hookJSON);

// The hook answer that hands the messages to the agent: each trimmed, blank ones left out,
// with the phone-message prefix, joined by a blank line. Compact JSON with sorted keys;
// nullopt when no message is left or the agent takes no answer.
std::optional<std::string> output(std::string_view agent, std::span<const std::string> messages);

}  // namespace velmo::NextStopDelivery
