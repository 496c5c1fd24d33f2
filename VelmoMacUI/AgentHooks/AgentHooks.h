#pragma once
// The hook definitions of the agents besides Claude Code: their constants, command lines,
// entries, and either the layout of their shared settings file or the whole content of a hooks
// file of ours. Event names, tool lists and agent names are the hook adapters', which read the
// same events on the hub's side.

#include "VelmoMacUI/AgentHooks/HookFileLayout.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

using HookEntries = std::vector<ClaudeHooks::Entry>;

namespace CodexHooks {
inline constexpr int wait = 300;
inline constexpr std::string_view statusMessage = "Waiting for your iPhone (Velmo Dassik)";
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
std::string listenCommand(std::string_view velmoBin);
ClaudeHooks::Entry listenEntry(std::string_view velmoBin);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace CodexHooks

namespace GeminiHooks {
inline constexpr std::string_view name = "velmo-dassik";
inline constexpr int timeout = 10000;
std::string command(std::string_view velmoBin);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace GeminiHooks

namespace CursorHooks {
inline constexpr int wait = 120;
inline constexpr int permissionTimeout = 180;
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
std::string listenCommand(std::string_view velmoBin);
ClaudeHooks::Entry listenEntry(std::string_view velmoBin);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace CursorHooks

namespace AntigravityHooks {
inline constexpr std::string_view name = "velmo-dassik";
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
// "^(" + the relayed tools joined with "|" + ")$"
const std::string& matcher();
std::string command(std::string_view velmoBin);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace AntigravityHooks

namespace CopilotHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
inline constexpr std::string_view fileName = "velmo-dassik.json";
// The relayed tools joined with "|", unanchored.
const std::string& matcher();
std::string command(std::string_view velmoBin, std::string_view event, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
// The whole hooks file: "version" 1 and "hooks", each hook with "bash" and "timeoutSec".
nlohmann::json file(std::string_view velmoBin);
}  // namespace CopilotHooks

namespace GrokHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
inline constexpr std::string_view fileName = "velmo-dassik.json";
inline constexpr std::array<std::string_view, 6> closingEvents = {"PostToolUse",   "PostToolUseFailure", "Stop",
                                                                  "StopCancelled", "UserPromptSubmit",   "SessionEnd"};
// "^(" + the relayed tools joined with "|" + ")$"
const std::string& matcher();
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
// The whole hooks file: "hooks" of matcher groups, no "version".
nlohmann::json file(std::string_view velmoBin);
}  // namespace GrokHooks

namespace KiroHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
inline constexpr std::string_view fileName = "velmo-dassik.json";
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
// The whole hooks file: "version" "v1" and "hooks" an array of named triggers.
nlohmann::json file(std::string_view velmoBin);
}  // namespace KiroHooks

namespace DevinHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace DevinHooks

namespace DroidHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
// The relayed tools joined with "|", unanchored.
const std::string& matcher();
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace DroidHooks

namespace QwenHooks {
inline constexpr int wait = 120;
inline constexpr int timeout = 180;
inline constexpr std::string_view name = "velmo-dassik";
std::string command(std::string_view velmoBin, std::optional<int> wait = std::nullopt);
HookEntries entries(std::string_view velmoBin);
const HookFileLayout& layout();
}  // namespace QwenHooks

}  // namespace velmo
