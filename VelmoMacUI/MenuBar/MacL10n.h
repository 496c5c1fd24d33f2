#pragma once
// The app's texts: each looked up by key in the strings table "Localizable" of the app's
// resources, with its English default in the code, on every read, so a change of language
// shows at once. The product names are the same in every language and are not looked up.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

class Localizer;

namespace MacL10n {

// Made once, on first use, from any thread.
const Localizer& localizer();
// The locale the texts are formatted in.
std::string locale();

inline constexpr std::string_view appName = "Velmo Dassik";
inline constexpr std::string_view defaultPhoneName = "iPhone";
inline constexpr std::string_view claudeCode = "Claude Code";
inline constexpr std::string_view codex = "Codex";
inline constexpr std::string_view gemini = "Gemini CLI";
inline constexpr std::string_view cursor = "Cursor";
inline constexpr std::string_view antigravity = "Antigravity";
inline constexpr std::string_view hermes = "Hermes";
inline constexpr std::string_view copilot = "GitHub Copilot";
inline constexpr std::string_view devin = "Devin";
inline constexpr std::string_view kiro = "Kiro CLI";
inline constexpr std::string_view droid = "Factory Droid";
inline constexpr std::string_view qwen = "Qwen Code";
inline constexpr std::string_view opencode = "OpenCode";
inline constexpr std::string_view kilo = "Kilo Code";
inline constexpr std::string_view amp = "Amp";
inline constexpr std::string_view grok = "Grok Build";

// The display name of an agent id: an MCP client's own name after "mcp:", else the product or
// short name of the agent's style, else the id as it is.
std::string agentName(std::string_view agent);

std::string hubDownHint();
std::string nothingPending();
std::string noAgentConnectedHint();

// Setup's one-line outcomes. Paths come in "~" form.
std::string setupFailed(std::string_view failure);
std::string backupSaved(std::string_view path);
std::string cliMissing(std::string_view path);
std::string settingsMalformed(std::string_view path);
std::string changedMeanwhile(std::string_view path);
std::string appPathUnsupported(std::string_view path);
std::string commandFailed(std::string_view command, std::int64_t status);
std::string hermesNotInstalled();
std::string pluginMissing();
std::string setupUnexpected();
std::string startFolderMissing();

// Hours and minutes in the short style of locale(), in the process's time zone.
std::string timeOfDay(std::chrono::system_clock::time_point date);

// The cloud bridge's status line.
std::string bridgeStarting();
std::string bridgeWaiting();
std::string bridgeSynced(std::string_view time);
std::string bridgeNoAccount();
std::string bridgeNoNetwork();
std::string bridgeError(std::string_view error);

}  // namespace MacL10n
}  // namespace velmo
