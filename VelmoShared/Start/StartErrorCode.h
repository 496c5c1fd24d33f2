#pragma once
// Why the starter refused a start: the "error" of the hub's start route, as the phone reads it.

#include <string_view>

namespace velmo::StartErrorCode {

inline constexpr std::string_view disabled = "start_disabled";
inline constexpr std::string_view agentUnavailable = "start_agent_unavailable";
inline constexpr std::string_view folderNotAllowed = "start_folder_not_allowed";
inline constexpr std::string_view invalidPrompt = "start_invalid_prompt";
inline constexpr std::string_view rateLimited = "start_rate_limited";
inline constexpr std::string_view launchFailed = "start_launch_failed";

}  // namespace velmo::StartErrorCode
