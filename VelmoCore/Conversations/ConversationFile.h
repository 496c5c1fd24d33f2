#pragma once
// The form of conversations.json, the conversation store's file:
//   {"sessions":[conversation, ...],"version":1}
// compact, keys sorted, conversations newest first. The menu-bar app reads it too, so the form
// is fixed. Pure functions; the store does the file I/O.

#include "VelmoShared/Conversations/Conversation.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::ConversationFile {

inline constexpr std::int64_t formVersion = 1;
// The most a reader reads and a write puts in the file. 200 conversations of 30 messages of
// 8,000 characters of plain text take about 49 MB; reading a file takes about three times its
// size in memory for a moment, so the bound stays near what the store itself writes.
inline constexpr std::size_t maxBytes = std::size_t{64} << 20;
// The most values and keys a file may hold (see VelmoJSON::tryParse): 200 full conversations
// hold at most about 200,000, and a million of the smallest take about 60 MB as they are read.
inline constexpr std::size_t maxParts = 1'000'000;

// The conversations of a file, or nothing when the text is not JSON, holds more than maxParts,
// or any part of it does not decode: both keys are required, "version" must be an integer of
// any value, and one conversation or message that does not decode fails the whole file. What
// recording cuts is cut here too, as each conversation is read: message texts to 2,000
// characters for the user's and 8,000 for the assistant's, images to 4, delivery reasons to 40,
// titles to 200 and folders to 1,024 characters.
std::optional<std::vector<Conversation>> decode(std::string_view text);

// The conversations a load keeps, by key: readable agents and valid session ids, at most a week
// old at `now`, each with the last 30 of its messages that belong to it and show something,
// without live values, phone messages still on their way failed as "restarted", read up to its
// update when it has no read mark, none left without messages, the newest 200. A later entry
// replaces an earlier one with the same key.
std::map<std::string, Conversation, std::less<>> clean(std::vector<Conversation> saved, Date now);

// One conversation as the file holds it: the live values "queued", "listening" and
// "listeningAt" left out.
std::string encodeEntry(const Conversation& conversation);

// The file's text from its encoded entries, in the order given (newest first): as many of them
// as fit in maxBytes, so a file the store writes always loads again.
std::string assemble(const std::vector<std::shared_ptr<const std::string>>& entries);

}  // namespace velmo::ConversationFile
