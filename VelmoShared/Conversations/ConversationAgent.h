#pragma once
// The agents whose sessions the system shows as conversations, and how each one takes
// messages from the phone.

#include "VelmoShared/Coding/RawValue.h"

#include <array>
#include <string_view>
#include <utility>

namespace velmo {

// How an agent takes phone messages: handed into the running session at once; held until the
// agent next stops and picks them up; not at all.
enum class MessageDelivery { live, nextStop, none };

template <>
struct RawValues<MessageDelivery> {
  static constexpr std::pair<MessageDelivery, std::string_view> table[] = {
      {MessageDelivery::live, "live"},
      {MessageDelivery::nextStop, "nextStop"},
      {MessageDelivery::none, "none"},
  };
};

namespace ConversationAgent {

inline constexpr std::string_view hermes = "hermes";
inline constexpr std::string_view claude = "claude";
inline constexpr std::string_view codex = "codex";
inline constexpr std::string_view gemini = "gemini";
inline constexpr std::string_view cursor = "cursor";
inline constexpr std::string_view qwen = "qwen";
inline constexpr std::string_view grok = "grok";

// Agents whose conversations take messages from the phone.
inline constexpr std::array<std::string_view, 4> all = {hermes, claude, codex, cursor};
// Agents whose conversations are recorded and shown at all (read-only unless also in `all`).
inline constexpr std::array<std::string_view, 7> readable = {hermes, claude, codex, cursor, gemini, qwen, grok};
// Agents that count as live when a conversation carries no send support of its own.
inline constexpr std::array<std::string_view, 2> legacyWritable = {hermes, claude};

bool isSupported(std::string_view agent) noexcept;
bool isReadable(std::string_view agent) noexcept;
bool isLegacyWritable(std::string_view agent) noexcept;
MessageDelivery delivery(std::string_view agent) noexcept;

}  // namespace ConversationAgent
}  // namespace velmo
