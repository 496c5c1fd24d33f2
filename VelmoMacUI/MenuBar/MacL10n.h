#pragma once
// The app's texts: each looked up by key in the strings table "Localizable" of the app's
// resources, with its English default in the code (MacL10nTable.h), on every read, so a change
// of language shows at once. The members live in one header per key group (MacL10nRequests.h,
// MacL10nConfirm.h, ...). The product names are the same in every language and are not looked up.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

class Localizer;

namespace MacL10n {

// Made once, on first use, from any thread.
const Localizer& localizer();
// Before the first text only: the texts come from the language folders of `folder` in place
// of the app's resources (the test tools' --resources). False once the localizer is made.
bool useResources(const std::filesystem::path& folder);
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

// The display name of an agent id: an MCP client's own name after "mcp:", else the product or
// short name of the agent's style, else the id as it is.
std::string agentName(std::string_view agent);

// The time of day of a moment, without the date, in the short style of locale() and the
// process's time zone: "14:05", or "2:05 PM" in a 12-hour locale.
std::string timeOfDay(std::chrono::system_clock::time_point date);
// The date of a moment without its time, in the abbreviated style of locale() and the
// process's time zone: "Dec 28, 2026".
std::string abbreviatedDate(std::chrono::system_clock::time_point date);

}  // namespace MacL10n
}  // namespace velmo
