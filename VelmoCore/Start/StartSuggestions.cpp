#include "VelmoCore/Start/StartSuggestions.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace velmo::StartSuggestions {
namespace J = VelmoJSON;

namespace {

// The hub keeps at most 200 conversations of at most 30 messages; this leaves room for long ones.
constexpr std::size_t maxFileBytes = 256 * 1024 * 1024;

// The sessions of a conversation file: an object whose "sessions" are conversations and whose
// "version" is an integer. Throws on anything else.
std::vector<Conversation> sessions(const std::filesystem::path& file) {
  const auto text = PrivateFile::read(file, maxFileBytes);
  if (!text) return {};
  const auto saved = J::parse(*text);
  J::requireObject(saved, "conversation file");
  J::requiredInt(saved, "version");
  std::vector<Conversation> out;
  for (const auto& conversation : J::requiredArray(saved, "sessions")) out.push_back(Conversation::fromJSON(conversation));
  return out;
}

}  // namespace

std::vector<std::string> recentFolders(const std::filesystem::path& conversationsFile,
                                       std::span<const std::string> excluding, std::size_t limit,
                                       const StartFolders::Resolver& resolve) {
  std::vector<Conversation> all;
  try {
    all = sessions(conversationsFile);
  } catch (const std::exception&) {
    return {};
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const Conversation& a, const Conversation& b) { return a.updatedAt > b.updatedAt; });
  std::set<std::string, std::less<>> seen(excluding.begin(), excluding.end());
  std::vector<std::string> out;
  for (const Conversation& conversation : all) {
    if (out.size() >= limit) break;
    if (!conversation.cwd) continue;
    auto folder = resolve(*conversation.cwd);
    if (!folder || !seen.insert(*folder).second) continue;
    out.push_back(std::move(*folder));
  }
  return out;
}

}  // namespace velmo::StartSuggestions
