/*
 * Picks folders to suggest by decoding the conversation file, sorting its sessions by last update
 * and resolving their folders until the limit is reached.
 */
#include "VelmoCore/Start/StartSuggestions.h"

#include "VelmoShared/Conversations/ConversationFile.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <algorithm>
#include <set>

namespace velmo::StartSuggestions {

std::vector<std::string> recentFolders(const std::filesystem::path& conversationsFile,
                                       std::span<const std::string> excluding, std::size_t limit,
                                       const StartFolders::Resolver& resolve) {
  std::optional<std::string> text;
  try {
    text = PrivateFile::read(conversationsFile, ConversationFile::maxBytes);
  } catch (const std::filesystem::filesystem_error&) {
    return {};
  }
  if (!text) return {};
  auto decoded = ConversationFile::decode(*text);
  if (!decoded) return {};
  std::vector<Conversation> all = std::move(*decoded);
  std::stable_sort(all.begin(), all.end(),
                   [](const Conversation& a, const Conversation& b) { return a.updatedAt > b.updatedAt; });
  // Starting with the excluded folders lets one lookup reject both those already allowed and those
  // already suggested.
  std::set<std::string, std::less<>> seen(excluding.begin(), excluding.end());
  std::vector<std::string> out;
  for (const Conversation& conversation : all) {
    if (out.size() >= limit) break;
    if (!conversation.cwd) continue;
    auto folder = resolve(*conversation.cwd);
    // The resolved path is what is compared, so two sessions that reached one folder by different
    // links yield one suggestion, placed by the newer session.
    if (!folder || !seen.insert(*folder).second) continue;
    out.push_back(std::move(*folder));
  }
  return out;
}

}  // namespace velmo::StartSuggestions
