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
// The most a reader reads: far above what 200 conversations of 30 long messages take, so only a
// file that is not the store's own stops there.
inline constexpr std::size_t maxBytes = std::size_t{512} << 20;

// The conversations of a file as written, or nothing when the text is not JSON or any part of
// it does not decode: both keys are required, "version" must be an integer of any value, and one
// conversation or message that does not decode fails the whole file.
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

// The file's text from its encoded entries, in the order given.
std::string assemble(const std::vector<std::shared_ptr<const std::string>>& entries);

}  // namespace velmo::ConversationFile
