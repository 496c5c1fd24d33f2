#pragma once
// Folders worth allowing for remote start: the working folders of the most recently active agent
// sessions, read straight from the hub's conversation file, that are not allowed yet.

#include "VelmoShared/Start/StartFolders.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmo::StartSuggestions {

// At most `limit` resolved folders, newest session first (sessions of one time in file order),
// each once, none of them one of `excluding` (compared byte for byte with the resolved path).
// Sessions without a folder, or whose folder does not resolve, are passed over. Nothing when
// the file cannot be read or is not a conversation file. Never fails.
std::vector<std::string> recentFolders(const std::filesystem::path& conversationsFile,
                                       std::span<const std::string> excluding, std::size_t limit,
                                       const StartFolders::Resolver& resolve);

}  // namespace velmo::StartSuggestions
