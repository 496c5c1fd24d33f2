/*
 * Turns the text of a saved conversations file into the conversations a store keeps, and
 * conversations back into that text. Reading takes two steps: decode parses the text and cuts
 * oversized fields, then clean filters the result, settles what cannot outlive a restart and caps
 * the number kept. Writing also takes two: encodeEntry makes the text of one conversation, and
 * assemble joins such texts inside the fixed frame. That split lets a caller keep an encoded entry
 * and use it again while its conversation is unchanged.
 */
#include "VelmoCore/Conversations/ConversationFile.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::ConversationFile {
namespace J = VelmoJSON;
using nlohmann::json;
using State = DeliveryStatus::State;

namespace {

// A message as recording would have kept it. The file may come from elsewhere than the store, so
// it may carry more; cut, never refused, as recording cuts.
ConversationMessage clipped(ConversationMessage m) {
  using Role = ConversationMessage::Role;
  const std::size_t limit =
      m.role() == Role::user ? ConversationMessage::maxUserTextLength : ConversationMessage::maxTextLength;
  // No more bytes than the limit is no more characters either: the cheap, usual case.
  const bool longText = m.text().size() > limit;
  const bool manyImages = m.imageCount() > ConversationStore::maxImages;
  const bool longReason = m.delivery && m.delivery->reason() &&
                          m.delivery->reason()->size() > DeliveryStatus::maxReasonLength;
  if (!longText && !manyImages && !longReason) return m;
  std::optional<std::vector<std::string>> images = m.images();
  // Reached only with more images than the cap, so the optional holds a list here; the first ones
  // stay.
  if (manyImages) images->resize(ConversationStore::maxImages);
  std::optional<DeliveryStatus> delivery = m.delivery;
  if (longReason) delivery = DeliveryStatus(delivery->state(), delivery->at(), delivery->reason());
  // What was not cut carries over, id and creation date included, so the message keeps its
  // identity.
  return ConversationMessage(m.id(), m.agent(), m.sessionID(), m.role(),
                             longText ? ConversationMessage::clip(m.text(), limit) : m.text(), m.createdAt(),
                             std::move(images), m.clientID(), std::move(delivery), m.outcome());
}

void clip(Conversation& c) {
  if (c.title && c.title->size() > ConversationStore::maxTitleLength) {
    c.title = Text::prefix(*c.title, ConversationStore::maxTitleLength);
  }
  if (c.cwd && c.cwd->size() > ConversationStore::maxFolderLength) {
    c.cwd = Text::prefix(*c.cwd, ConversationStore::maxFolderLength);
  }
  for (ConversationMessage& m : c.messages) m = clipped(std::move(m));
}

}  // namespace

std::optional<std::vector<Conversation>> decode(std::string_view text) {
  const std::optional<json> value = J::tryParse(text, maxParts);
  if (!value) return std::nullopt;
  try {
    J::requireObject(*value, "conversations file");
    // Called for its check alone: the number is dropped, and a missing or non-integer version
    // throws into the handler below.
    J::requiredInt(*value, "version");
    const json* sessions = J::member(*value, "sessions");
    if (!sessions || !sessions->is_array()) return std::nullopt;
    std::vector<Conversation> out;
    out.reserve(sessions->size());
    for (const json& entry : *sessions) {
      out.push_back(Conversation::fromJSON(entry));
      // Cut right after decoding, so an oversized entry shrinks before the next one is read.
      clip(out.back());
    }
    return out;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

namespace {

bool belongsAndShows(const ConversationMessage& message, const Conversation& conversation) {
  return message.agent() == conversation.agent() && message.sessionID() == conversation.sessionID() &&
         (!Text::trimmed(message.text()).empty() || message.imageCount() > 0);
}

}  // namespace

std::map<std::string, Conversation, std::less<>> clean(std::vector<Conversation> saved, Date now) {
  std::map<std::string, Conversation, std::less<>> kept;
  for (Conversation& c : saved) {
    if (!ConversationAgent::isReadable(c.agent()) || !ConversationMessage::isValidSessionID(c.sessionID())) continue;
    if (ConversationStore::isOlder(c.updatedAt, ConversationStore::maxAge, now)) continue;

    std::vector<ConversationMessage> messages;
    for (ConversationMessage& m : c.messages) {
      if (belongsAndShows(m, c)) messages.push_back(std::move(m));
    }
    if (messages.size() > ConversationStore::perSession) {
      // Drops from the front, where the oldest messages are. With 35 messages and a cap of 30, the
      // first 5 go.
      messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(ConversationStore::perSession));
    }
    c.messages = std::move(messages);

    // These values described the run that wrote them. listening becomes absent, not false, and the
    // store's sweep settles absent ones once earlier listeners have had time to poll again.
    c.canSend = false;
    c.sendSupport.reset();
    c.queued.reset();
    c.listening.reset();
    c.listeningAt.reset();
    // The queues and listeners that carried these did not survive the restart.
    for (ConversationMessage& m : c.messages) {
      if (m.delivery && (m.delivery->state() == State::received || m.delivery->state() == State::queued)) {
        m.delivery = DeliveryStatus(State::failed, now, std::string(DeliveryReason::restarted));
      }
    }
    if (!c.lastReadAt) c.lastReadAt = c.updatedAt;
    if (c.messages.empty()) continue;
    // Read first, because the next call moves the conversation away.
    std::string key = c.id();
    kept.insert_or_assign(std::move(key), std::move(c));
  }

  if (kept.size() > ConversationStore::maxSessions) {
    // The key pointers stay good while nodes move, because extract and insert relink map nodes
    // without copying them. With 203 kept and a cap of 200, the three with the oldest updates stay
    // behind and are dropped.
    std::vector<std::pair<Date, const std::string*>> byAge;
    byAge.reserve(kept.size());
    for (const auto& [key, c] : kept) byAge.emplace_back(c.updatedAt, &key);
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::map<std::string, Conversation, std::less<>> newest;
    for (std::size_t i = 0; i < ConversationStore::maxSessions; ++i) {
      auto node = kept.extract(*byAge[i].second);
      newest.insert(std::move(node));
    }
    return newest;
  }
  return kept;
}

std::string encodeEntry(const Conversation& conversation) {
  json value = conversation.toJSON();
  value.erase("queued");
  value.erase("listening");
  value.erase("listeningAt");
  return J::encode(value);
}

std::string assemble(const std::vector<std::shared_ptr<const std::string>>& entries) {
  static constexpr std::string_view head = "{\"sessions\":[";
  const std::string tail = "],\"version\":" + std::to_string(formVersion) + "}";
  std::size_t size = head.size() + tail.size();
  std::size_t count = 0;
  // Counts what fits before building anything. The frame takes 27 bytes at version 1, so entries
  // of 100 and 50 bytes bring the size to 127 and then 178, the second paying for its comma. The
  // first entry that does not fit ends the list, even if a later one is small enough, so what is
  // lost is the tail of the given order.
  for (; count < entries.size(); ++count) {
    const std::size_t more = entries[count]->size() + (count > 0 ? 1 : 0);
    if (size + more > maxBytes) break;
    size += more;
  }
  std::string out;
  out.reserve(size);
  out += head;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += *entries[i];
  }
  out += tail;
  return out;
}

}  // namespace velmo::ConversationFile
