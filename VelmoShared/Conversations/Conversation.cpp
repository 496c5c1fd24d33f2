#include "VelmoShared/Conversations/Conversation.h"

#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

json SessionActivity::toJSON() const {
  return json{{"state", std::string(rawValue(state))}, {"since", J::formatDate(since)}};
}

SessionActivity SessionActivity::fromJSON(const json& value) {
  J::requireObject(value, "activity");
  return SessionActivity{J::requiredEnum<State>(value, "state"), J::requiredDate(value, "since")};
}

Conversation::Conversation(std::string agent, std::string sessionID, std::optional<std::string> title,
                           std::optional<std::string> cwd, Date updatedAt, std::vector<ConversationMessage> messages,
                           bool canSend, std::optional<SessionActivity> activity, std::optional<Date> lastReadAt,
                           std::optional<std::string> sendSupport)
    : title(std::move(title)),
      cwd(std::move(cwd)),
      updatedAt(updatedAt),
      messages(std::move(messages)),
      canSend(canSend),
      activity(activity),
      lastReadAt(lastReadAt),
      sendSupport(std::move(sendSupport)),
      agent_(std::move(agent)),
      sessionID_(std::move(sessionID)) {}

std::string Conversation::key(std::string_view agent, std::string_view sessionID) {
  std::string out;
  out.reserve(agent.size() + 1 + sessionID.size());
  out.append(agent).append("|").append(sessionID);
  return out;
}

MessageDelivery Conversation::delivery() const noexcept {
  if (sendSupport) return fromRawValue<MessageDelivery>(*sendSupport).value_or(MessageDelivery::none);
  return ConversationAgent::isLegacyWritable(agent_) ? MessageDelivery::live : MessageDelivery::none;
}

Conversation Conversation::withMessaging(const MessagingSettings& settings) const {
  Conversation copy = *this;
  copy.canSend = settings.isAllowed(agent_);
  copy.sendSupport = std::string(rawValue(ConversationAgent::delivery(agent_)));
  return copy;
}

Conversation Conversation::latest(std::ptrdiff_t count) const {
  const auto keep = static_cast<std::size_t>(std::max<std::ptrdiff_t>(count, 0));
  if (keep >= messages.size()) return *this;
  // Copy only the kept messages, not the whole list first.
  Conversation copy(agent_, sessionID_, title, cwd, updatedAt, {}, canSend, activity, lastReadAt, sendSupport);
  copy.queued = queued;
  copy.startID = startID;
  copy.listening = listening;
  copy.listeningAt = listeningAt;
  copy.messages.assign(messages.end() - static_cast<std::ptrdiff_t>(keep), messages.end());
  return copy;
}

Conversation Conversation::forSnapshot(std::ptrdiff_t maxMessages, std::ptrdiff_t maxBytes) const {
  Conversation copy = latest(maxMessages);
  if (copy.messages.size() <= 1) return copy;
  for (;;) {
    // The shared encoder never fails, so the measure always stands.
    const auto size = static_cast<std::ptrdiff_t>(J::encode(copy.toJSON()).size());
    if (size <= maxBytes) return copy;
    const auto count = static_cast<std::ptrdiff_t>(copy.messages.size());
    // Drop in proportion to the excess, so a long conversation needs few passes; clamped
    // before the conversion so that no limit can overflow it.
    const double share = static_cast<double>(size - maxBytes) / static_cast<double>(std::max<std::ptrdiff_t>(size, 1));
    const double proportional = std::min(share * static_cast<double>(count), static_cast<double>(count - 1));
    const auto drop = std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(proportional));
    copy.messages.erase(copy.messages.begin(), copy.messages.begin() + drop);
    if (copy.messages.size() < 2) return copy;
  }
}

Conversation Conversation::merging(const Conversation& other) const {
  if (agent_ != other.agent_ || sessionID_ != other.sessionID_) return *this;
  const bool otherIsFresher = other.freshness() > freshness();
  const Conversation& base = otherIsFresher ? other : *this;
  const Conversation& older = otherIsFresher ? *this : other;

  std::map<std::string, const ConversationMessage*, std::less<>> byID;
  for (const auto& message : older.messages) byID.insert_or_assign(message.id(), &message);
  for (const auto& message : base.messages) byID.insert_or_assign(message.id(), &message);
  std::vector<const ConversationMessage*> ordered;
  ordered.reserve(byID.size());
  for (const auto& entry : byID) ordered.push_back(entry.second);
  std::stable_sort(ordered.begin(), ordered.end(), [](const ConversationMessage* a, const ConversationMessage* b) {
    if (a->createdAt() != b->createdAt()) return a->createdAt() < b->createdAt();
    return a->id() < b->id();
  });

  Conversation merged = base;
  merged.messages.clear();
  for (const auto* message : ordered) merged.messages.push_back(*message);
  merged.updatedAt = std::max(updatedAt, other.updatedAt);
  return merged;
}

bool Conversation::isUnread(std::optional<Date> readLocally) const {
  if (messages.empty() || messages.back().role() != ConversationMessage::Role::assistant) return false;
  if (!lastReadAt) return false;
  const Date mark = readLocally ? std::max(*readLocally, *lastReadAt) : *lastReadAt;
  return J::wholeSeconds(messages.back().createdAt()) > J::wholeSeconds(mark);
}

std::optional<ConversationMessage> Conversation::lastMessage() const {
  if (messages.empty()) return std::nullopt;
  return messages.back();
}

std::optional<Date> Conversation::lastAssistantAt() const {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role() == ConversationMessage::Role::assistant) return it->createdAt();
  }
  return std::nullopt;
}

std::optional<std::string> Conversation::displayTitle() const {
  if (title && isVisible(*title)) return title;
  if (cwd && isVisible(*cwd)) {
    std::string name = ProjectFolder::name(*cwd);
    return isVisible(name) ? name : *cwd;
  }
  return std::nullopt;
}

Date Conversation::freshness() const {
  Date latestChange = updatedAt;
  const auto consider = [&](const std::optional<Date>& candidate) {
    if (candidate && *candidate > latestChange) latestChange = *candidate;
  };
  if (activity) consider(activity->since);
  consider(listeningAt);
  for (const auto& message : messages) {
    if (message.delivery) consider(message.delivery->at());
  }
  return latestChange;
}

std::optional<Date> Conversation::workingSince() const {
  if (!activity || activity->state != SessionActivity::State::working) return std::nullopt;
  if (const auto answered = lastAssistantAt(); answered && *answered > activity->since) return std::nullopt;
  return activity->since;
}

bool Conversation::isVisible(std::string_view text) {
  for (const char32_t scalar : Text::scalars(text)) {
    if (!Text::isWhiteSpace(scalar) && !isInvisible(scalar)) return true;
  }
  return false;
}

bool Conversation::isInvisible(char32_t scalar) noexcept {
  return Text::isControlOrFormat(scalar) || Text::isDefaultIgnorable(scalar);
}

json Conversation::toJSON() const {
  json out = json::object();
  out["agent"] = agent_;
  out["sessionID"] = sessionID_;
  if (title) out["title"] = *title;
  if (cwd) out["cwd"] = *cwd;
  out["updatedAt"] = J::formatDate(updatedAt);
  json list = json::array();
  for (const auto& message : messages) list.push_back(message.toJSON());
  out["messages"] = std::move(list);
  out["canSend"] = canSend;
  if (activity) out["activity"] = activity->toJSON();
  if (lastReadAt) out["lastReadAt"] = J::formatDate(*lastReadAt);
  if (sendSupport) out["sendSupport"] = *sendSupport;
  if (queued) out["queued"] = *queued;
  if (startID) out["startID"] = *startID;
  if (listening) out["listening"] = *listening;
  if (listeningAt) out["listeningAt"] = J::formatDate(*listeningAt);
  return out;
}

Conversation Conversation::fromJSON(const json& value) {
  J::requireObject(value, "conversation");
  const json* stored = J::member(value, "messages");
  if (!stored) throw DecodeError("\"messages\": missing");
  if (!stored->is_array()) throw DecodeError("\"messages\": not an array");
  std::vector<ConversationMessage> messages;
  messages.reserve(stored->size());
  for (const auto& message : *stored) messages.push_back(ConversationMessage::fromJSON(message));
  Conversation c(J::requiredString(value, "agent"), J::requiredString(value, "sessionID"),
                 J::optionalString(value, "title"), J::optionalString(value, "cwd"),
                 J::requiredDate(value, "updatedAt"), std::move(messages), J::requiredBool(value, "canSend"),
                 J::optionalRecord<SessionActivity>(value, "activity"), J::optionalDate(value, "lastReadAt"),
                 J::optionalString(value, "sendSupport"));
  c.queued = J::optionalInt(value, "queued");
  c.startID = J::optionalString(value, "startID");
  c.listening = J::optionalBool(value, "listening");
  c.listeningAt = J::optionalDate(value, "listeningAt");
  return c;
}

}  // namespace velmo

std::size_t std::hash<velmo::SessionActivity>::operator()(const velmo::SessionActivity& activity) const noexcept {
  const std::size_t state = std::hash<std::string_view>{}(velmo::rawValue(activity.state));
  const std::size_t since = std::hash<velmo::Date::rep>{}(activity.since.time_since_epoch().count());
  return state ^ (since + 0x9e3779b97f4a7c15ULL + (state << 6) + (state >> 2));
}
