// Any bytes offered as conversations.json: the reader decodes them or refuses them whole
// (nothing escapes), what a load keeps stays within the store's limits (counts, and the lengths
// recording cuts texts, titles, folders, images and reasons to), and a file written from what
// was kept loads again to the same conversations.

#include "FuzzSupport.h"

#include "VelmoCore/Conversations/ConversationFile.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <memory>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
  std::optional<std::vector<Conversation>> saved = ConversationFile::decode(text);
  if (!saved) return 0;
  // A whole second, as every date read from the file is.
  const Date now = *VelmoJSON::parseDate("2025-06-01T12:00:00Z");
  const auto kept = ConversationFile::clean(std::move(*saved), now);
  Fuzz::require(kept.size() <= ConversationStore::maxSessions, "at most 200 conversations are kept");

  std::vector<std::shared_ptr<const std::string>> entries;
  for (const auto& [key, c] : kept) {
    Fuzz::require(key == c.id(), "each conversation is kept under its own key");
    Fuzz::require(!c.messages.empty() && c.messages.size() <= ConversationStore::perSession,
                  "a kept conversation has 1 to 30 messages");
    Fuzz::require(!c.canSend && !c.sendSupport && !c.queued && !c.listening && !c.listeningAt && c.lastReadAt,
                  "live values are cleared and a read mark is set");
    Fuzz::require(!c.title || Text::count(*c.title) <= ConversationStore::maxTitleLength, "a title is cut to 200");
    Fuzz::require(!c.cwd || Text::count(*c.cwd) <= ConversationStore::maxFolderLength, "a folder is cut to 1,024");
    for (const ConversationMessage& m : c.messages) {
      Fuzz::require(m.agent() == c.agent() && m.sessionID() == c.sessionID(), "every message belongs");
      const std::size_t limit = m.role() == ConversationMessage::Role::user ? ConversationMessage::maxUserTextLength
                                                                             : ConversationMessage::maxTextLength;
      Fuzz::require(Text::count(m.text()) <= limit, "a text is cut to its role's limit");
      Fuzz::require(m.imageCount() <= ConversationStore::maxImages, "a message keeps at most 4 images");
      Fuzz::require(!m.delivery || !m.delivery->reason() ||
                        Text::count(*m.delivery->reason()) <= DeliveryStatus::maxReasonLength,
                    "a delivery reason is cut to 40");
      const auto state = m.delivery ? std::optional(m.delivery->state()) : std::nullopt;
      Fuzz::require(state != DeliveryStatus::State::received && state != DeliveryStatus::State::queued,
                    "no phone message is still on its way");
    }
    entries.push_back(std::make_shared<const std::string>(ConversationFile::encodeEntry(c)));
  }

  const std::optional<std::vector<Conversation>> again = ConversationFile::decode(ConversationFile::assemble(entries));
  Fuzz::require(again.has_value(), "a written file decodes");
  Fuzz::require(ConversationFile::clean(*again, now) == kept, "a written file loads to what was written");
  return 0;
}
