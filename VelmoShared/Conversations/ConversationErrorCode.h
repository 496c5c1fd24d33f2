#pragma once
// The codes that conversation features report to their callers; the hub's HTTP API and its
// sealed LAN endpoint carry them to the phone as they stand.

#include <string_view>

namespace velmo::ConversationErrorCode {

inline constexpr std::string_view notAllowed = "not_allowed";
inline constexpr std::string_view notListening = "not_listening";
inline constexpr std::string_view sendFailed = "send_failed";
inline constexpr std::string_view unknownConversation = "unknown_conversation";
inline constexpr std::string_view imagesInvalid = "images_invalid";
inline constexpr std::string_view tooLarge = "too_large";

}  // namespace velmo::ConversationErrorCode
