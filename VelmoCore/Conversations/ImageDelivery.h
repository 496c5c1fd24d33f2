#pragma once
// The notes that point an agent at the image files of a phone message, one form per road into
// a session, and their removal from a text again (a prompt that came back through the agent is
// shown as the user typed it). Pure text functions.

#include <span>
#include <string>
#include <string_view>

namespace velmo::ImageDelivery {

inline constexpr std::string_view notePrefix = "[Image attached at: ";
inline constexpr std::string_view attachedPrefix = "The user attached ";
inline constexpr std::string_view attachedMarker = "from their iPhone: look at each one";

// "[Image attached at: <path>]".
std::string note(std::string_view path);
// For the Hermes gateway: the text, a blank line and one note per path (the notes alone for a
// blank text); the text unchanged without paths.
std::string hermes(std::string_view text, std::span<const std::string> paths);
// For a Claude session: as for Hermes, then a line that asks the agent to open each image with
// its Read tool.
std::string claude(std::string_view text, std::span<const std::string> paths);
// For agents that take messages at their next stop (Codex, Cursor): as for Claude, asking the
// agent to open each image by its path.
std::string nextStop(std::string_view text, std::span<const std::string> paths);
// The text without the lines that the functions above add, trimmed.
std::string strippingNotes(std::string_view text);

}  // namespace velmo::ImageDelivery
