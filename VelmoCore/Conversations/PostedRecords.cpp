/*
 * Turns what an agent's side posts about a turn into changes of the conversation store. A post
 * passes one gate for agent and session id; then an outcome takes precedence over prompt and
 * reply, and a prompt is stored before its reply so that the messages stay in order. Turn marks
 * held by the store link several posts of one turn. Activity posts take a separate, narrower road
 * that only sets a session working or done.
 */
#include "VelmoCore/Conversations/PostedRecords.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Conversations/ImageDelivery.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace ConversationHooks {
namespace {

using json = nlohmann::json;
using Role = ConversationMessage::Role;

// The first mark says that a turn's prompt was handled, the second that the turn has its reply or
// outcome. Both are looked up by turn id, so posts without one go unmarked.
constexpr char promptMark = 'u';
constexpr char replyMark = 'a';

bool isBlank(std::string_view text) { return Text::trimmed(text).empty(); }

// The reply of the post; false when the store did not record it.
bool recordReply(const Posted& posted, ConversationStore& store) {
  if (!store.record(posted.agent, posted.sessionID, Role::assistant, posted.text, posted.title, posted.cwd)) {
    return false;
  }
  // Marked only after the store took the reply; a refused one leaves the turn open for an outcome
  // message.
  if (posted.turnID) store.addTurnMark(posted.agent, posted.sessionID, *posted.turnID, replyMark);
  return true;
}

// A post without reply: the turn is under way. A post with a turn id is accepted even when its
// prompt was handled before.
bool recordPromptOnly(const Posted& posted, bool promptRecorded, ConversationStore& store) {
  // A system turn that opens a session stores no prompt, so there may be no conversation to set
  // working; the post then counts as not accepted.
  if (!store.get(posted.agent, posted.sessionID)) return false;
  store.markWorking(posted.agent, posted.sessionID, false);
  return promptRecorded || posted.turnID.has_value();
}

}  // namespace

std::optional<std::string> Posted::turnIDOf(std::optional<std::string> turnID) {
  if (!turnID || turnID->empty()) return std::nullopt;
  // Ids that differ only beyond the limit count as the same turn.
  return Text::prefix(*turnID, maxTurnIDLength);
}

json Posted::toJSON() const {
  json out = {{"agent", agent}, {"sessionID", sessionID}, {"text", text}};
  if (user) out["user"] = *user;
  if (title) out["title"] = *title;
  if (cwd) out["cwd"] = *cwd;
  if (turnID) out["turnID"] = *turnID;
  if (outcome) out["outcome"] = *outcome;
  return out;
}

Posted Posted::fromJSON(const json& value) {
  const json& object = VelmoJSON::requireObject(value, "posted turn");
  Posted posted;
  posted.agent = VelmoJSON::requiredString(object, "agent");
  posted.sessionID = VelmoJSON::requiredString(object, "sessionID");
  // Text may be absent, as in a post that carries only a prompt or an outcome; agent and session
  // id may not.
  posted.text = VelmoJSON::optionalString(object, "text").value_or("");
  posted.user = VelmoJSON::optionalString(object, "user");
  posted.title = VelmoJSON::optionalString(object, "title");
  posted.cwd = VelmoJSON::optionalString(object, "cwd");
  posted.turnID = turnIDOf(VelmoJSON::stringValue(object, "turnID"));
  posted.outcome = VelmoJSON::stringValue(object, "outcome");
  return posted;
}

json PostedActivity::toJSON() const { return {{"agent", agent}, {"sessionID", sessionID}, {"state", state}}; }

PostedActivity PostedActivity::fromJSON(const json& value) {
  const json& object = VelmoJSON::requireObject(value, "posted activity");
  return PostedActivity{VelmoJSON::requiredString(object, "agent"), VelmoJSON::requiredString(object, "sessionID"),
                        VelmoJSON::requiredString(object, "state")};
}

// Suppose turn t1 posts the user text "Hi" with an empty reply: the prompt is stored, t1 gets its
// prompt mark and the session is set working. When t1 posts "Hi" again with the reply "Done", the
// mark is found, so only the reply is stored and t1 gets its reply mark.
bool record(const Posted& posted, ConversationStore& store) {
  if (!ConversationAgent::isLegacyWritable(posted.agent) || !ConversationMessage::isValidSessionID(posted.sessionID)) {
    return false;
  }
  if (posted.outcome) return recordOutcome(*posted.outcome, posted, store);

  const bool blank = isBlank(posted.text);
  if (!posted.user) return blank ? false : recordReply(posted, store);
  // A system turn is never recorded; its reply is.
  if (SystemTurn::isSystem(*posted.user)) return blank ? recordPromptOnly(posted, false, store) : recordReply(posted, store);

  if (posted.turnID && store.hasTurnMark(posted.agent, posted.sessionID, *posted.turnID, promptMark)) {
    return blank ? recordPromptOnly(posted, false, store) : recordReply(posted, store);
  }
  // The prompt may come back with the image notes that were added on the way to the agent, so they
  // are cut before it is stored.
  const bool promptRecorded =
      store.record(posted.agent, posted.sessionID, Role::user, ImageDelivery::strippingNotes(*posted.user)).has_value();
  // Set even when the store refused the prompt, so a later post of this turn does not offer it
  // again.
  if (posted.turnID) store.addTurnMark(posted.agent, posted.sessionID, *posted.turnID, promptMark);
  return blank ? recordPromptOnly(posted, promptRecorded, store) : recordReply(posted, store);
}

// Adds at most one closing message to a turn. With a turn id, a reply mark means the turn is
// already answered or ended. Without one, the newest message decides: if it is itself an outcome,
// a second is refused. An unknown outcome name or a session without conversation gives false.
bool recordOutcome(std::string_view outcome, const Posted& posted, ConversationStore& store) {
  const std::optional<TurnOutcome> ended = fromRawValue<TurnOutcome>(outcome);
  if (!ended) return false;
  if (posted.turnID) {
    if (store.hasTurnMark(posted.agent, posted.sessionID, *posted.turnID, replyMark)) return false;
  } else if (const std::optional<Conversation> existing = store.get(posted.agent, posted.sessionID)) {
    if (!existing->messages.empty() && existing->messages.back().outcome()) return false;
  }
  if (!store.recordOutcome(posted.agent, posted.sessionID, *ended)) return false;
  if (posted.turnID) store.addTurnMark(posted.agent, posted.sessionID, *posted.turnID, replyMark);
  return true;
}

// Nothing means that the post does not apply: another agent, an invalid session id or an unknown
// state. Otherwise the result is the store's own answer, where false says the activity was not
// set.
std::optional<bool> apply(const PostedActivity& activity, ConversationStore& store) {
  if (activity.agent != ConversationAgent::hermes || !ConversationMessage::isValidSessionID(activity.sessionID)) {
    return std::nullopt;
  }
  if (activity.state == "working") return store.markWorking(activity.agent, activity.sessionID, false);
  if (activity.state == "done" || activity.state == "idle") {
    return store.markDone(activity.agent, activity.sessionID, false);
  }
  return std::nullopt;
}

}  // namespace ConversationHooks

// Leads count only at the start of the trimmed text, markers anywhere in it, so a typed prompt
// that quotes a marker is also treated as a system turn.
bool SystemTurn::isSystem(std::string_view text) {
  const std::string trimmed = Text::trimmed(text);
  for (std::string_view lead : leads) {
    if (trimmed.starts_with(lead)) return true;
  }
  for (std::string_view marker : markers) {
    if (trimmed.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velmo
