/*
 * Turns one reply record into one Decision by a chain of tests in which the first failure settles
 * the result. evaluate() checks the name and finds the key, then picks a route by the request
 * piece of the name: five fixed slots go through payloadRoute(), anything else is an answer to a
 * request and goes through answerRoute(). Both routes open the sealed bytes, compare ids, test the
 * time, consult and extend the replay memory, and only then judge the content. Seen is the one
 * state that lasts between calls, and all routes share it.
 */
#include "VelmoBridgeCore/Replies/ReplyGate.h"

#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ForgetPayload.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "VelmoShared/Text/Text.h"

#include <cmath>
#include <exception>
#include <ostream>

namespace velmo {
namespace {

using Decision = ReplyGate::Decision;
using Reason = ReplyGate::DropReason;

// Characters of an answer's text and of its note.
constexpr std::size_t maxAnswerLength = 4000;
// Longest rid of an answer that may key the replay memory.
constexpr std::size_t maxAnswerRIDBytes = 64;

// Everything a route needs of the record once its name and key have passed.
struct Judged {
  // The references and views point into the arguments and locals of evaluate(), so a Judged must
  // not outlive that call.
  const std::string& keyID;
  const std::optional<Sealed::Bytes>& sealed;
  std::string_view macID;
  const Sealed::Bytes& key;
  std::string_view requestID;
  std::string_view rid;  // the last piece of the name
  double now;            // seconds since 1970
  ReplyGate::Seen& seen;
};

double secondsSince1970(Date now) { return std::chrono::duration<double>(now.time_since_epoch()).count(); }

// How far the payload's time lies behind now: negative when it lies ahead.
double age(const Judged& judged, std::int64_t ts) { return judged.now - static_cast<double>(ts); }

// Both ends are included: an age of 180 or -180 seconds passes, 181 does not.
bool withinSkew(double age) {
  return std::fabs(age) <= std::chrono::duration<double>(ReplyGate::maxClockSkew).count();
}

// A forget may wait for days on a phone that was offline, but never comes from the future.
bool forgetIsFresh(double age) {
  return age >= -std::chrono::duration<double>(ReplyGate::maxClockSkew).count() &&
         age <= std::chrono::duration<double>(ForgetPayload::maxAge).count();
}

// With a limit of 4000, a text of 3900 bytes passes uncounted, while one of 8000 bytes is counted
// and passes if its characters take two bytes each.
bool isLongerThan(std::string_view text, std::size_t characters) {
  // A character takes at least one byte, so a short text needs no counting.
  return text.size() > characters && Text::count(text) > characters;
}

// The stored key of a well-formed key id, checked against that id; nothing otherwise.
std::optional<Sealed::Bytes> findKey(const std::optional<std::string>& keyID, const ReplyGate::KeyLookup& keyForID) {
  // The id's form is tested before the lookup, and the key's size before an id is derived from it.
  // The last comparison catches a key stored under an id that is not its own.
  if (!keyID || !PairingLink::isKeyID(*keyID)) return std::nullopt;
  std::optional<Sealed::Bytes> key = keyForID(*keyID);
  if (!key || key->size() != Sealed::keyBytes || PairingLink::keyID(*key) != *keyID) return std::nullopt;
  return key;
}

// A missing sealed field and a failure to open give the same empty result, which payloadRoute()
// reports as undecryptable.
template <typename Payload>
std::optional<Payload> openPayload(const Judged& judged) {
  if (!judged.sealed) return std::nullopt;
  try {
    return Payload::open(*judged.sealed, judged.macID, judged.key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool isAcceptable(const SendPayload& payload) {
  if (!ConversationAgent::isSupported(payload.agent)) return false;
  if (!ConversationMessage::isValidSessionID(payload.sessionID)) return false;
  const std::size_t images = payload.images ? payload.images->size() : 0;
  // Blank text is fine as long as at least one image comes with it.
  if (images == 0 && Text::trimmed(payload.text).empty()) return false;
  if (isLongerThan(payload.text, ConversationMessage::maxSendLength)) return false;
  if (images > ImageAttachment::maxImages) return false;
  std::set<std::string_view> partIDs;
  // value_or() yields a copy that lives until the loop ends. The views in partIDs point into that
  // copy, so they must not be read after the loop.
  for (const ImageManifest& manifest : payload.images.value_or(std::vector<ImageManifest>{})) {
    if (!manifest.isWellFormed()) return false;
    for (const std::string& id : manifest.parts) {
      // Ids must be unique across all images of the message, not just within one: parts a, b and
      // then b again are refused. ImageAssembly can hand out each chunk only once.
      if (!partIDs.insert(id).second) return false;
    }
  }
  return true;
}

// A chunk of exactly chunkBytes passes, an empty one does not.
bool isAcceptable(const ImagePart& part) {
  return ReplySchema::isValidRID(part.message) && !part.data.empty() && part.data.size() <= ImagePart::chunkBytes;
}

bool isAcceptable(const LiveTokensPayload& payload) { return payload.tokens.isWellFormed(); }
bool isAcceptable(const StartPayload& payload) { return payload.isWellFormed(); }
bool isAcceptable(const ForgetPayload& payload) { return payload.isWellFormed(); }

// The overloads of decide() and isAcceptable() are chosen by payload type, so a new type for
// payloadRoute() needs one of each. Only the tokens need the record's key id in their decision.
Decision decide(SendPayload payload, const Judged&) { return Decision::send(std::move(payload)); }
Decision decide(ImagePart part, const Judged&) { return Decision::part(std::move(part)); }
Decision decide(LiveTokensPayload payload, const Judged& judged) {
  return Decision::liveTokens(judged.keyID, std::move(payload.tokens));
}
Decision decide(StartPayload payload, const Judged&) { return Decision::start(std::move(payload)); }
Decision decide(ForgetPayload payload, const Judged&) {
  return Decision::forget(std::move(payload.agent), std::move(payload.sessionID));
}

// A payload that the phone sends under a fixed slot: opened, matched with its name, timed,
// remembered, and only then checked, so a refused payload cannot be tried again either.
template <typename Payload>
Decision payloadRoute(const Judged& judged, bool (*isFresh)(double)) {
  std::optional<Payload> payload = openPayload<Payload>(judged);
  if (!payload) return Decision::drop(Reason::undecryptable);
  // The name lies outside the sealed bytes, so the rid within them must agree with it. Otherwise
  // one payload could turn up under several names.
  if (payload->rid != judged.rid) return Decision::drop(Reason::idMismatch);
  // A stale payload is dropped before it is remembered, so it takes no place in the limited replay
  // window.
  if (!isFresh(age(judged, payload->ts))) return Decision::drop(Reason::stale);
  // The key id is part of the replay key, so equal rids under two pairing keys do not collide.
  // Answers use the same form and the same memory.
  std::string replayKey = judged.keyID + "|" + payload->rid;
  if (judged.seen.contains(replayKey)) return Decision::drop(Reason::replayed);
  judged.seen.insert(std::move(replayKey));
  if (!isAcceptable(*payload)) return Decision::drop(Reason::invalidAnswer);
  return decide(std::move(*payload), judged);
}

bool isWellFormed(const VelmoAnswer& answer) {
  if (answer.text && isLongerThan(*answer.text, maxAnswerLength)) return false;
  if (answer.note && isLongerThan(*answer.note, maxAnswerLength)) return false;
  // Without a decision the text must hold more than blanks; a note alone is not an answer. With a
  // decision, blank text does no harm.
  return answer.decision || (answer.text && !Text::trimmed(*answer.text).empty());
}

// A test request goes to one phone, which may only acknowledge it or, for a demo card, answer
// with a demo decision; every other request takes the ordinary decisions or a text.
bool fits(const VelmoAnswer& answer, const std::optional<VelmoRequest>& request, const std::string& keyID) {
  // A request that the caller does not know counts as an ordinary one: allow or a text passes for
  // it, ack does not.
  const bool isTest = request && request->kind == VelmoRequest::Kind::test;
  if (!answer.decision) return !isTest;
  switch (*answer.decision) {
    case VelmoAnswer::Decision::allow:
    case VelmoAnswer::Decision::deny:
    case VelmoAnswer::Decision::allowAlways:
      return !isTest;
    case VelmoAnswer::Decision::ack:
      // The target must be the key id that carried the answer, so another paired phone cannot
      // acknowledge the test.
      return isTest && answer.isAck() && request->target == keyID;
    case VelmoAnswer::Decision::demoAllow:
    case VelmoAnswer::Decision::demoDeny:
      return isTest && request->demo && request->target == keyID && !answer.text && !answer.note;
  }
  // Every listed decision returns above, so only a value outside them gets here.
  return false;
}

Decision answerRoute(const Judged& judged, const ReplyGate::RequestLookup& request) {
  if (!judged.sealed) return Decision::drop(Reason::undecryptable);
  std::optional<ReplyPayload> payload;
  try {
    payload = SealedReply::open(*judged.sealed, judged.macID, judged.requestID, judged.key);
  } catch (const std::exception&) {
    return Decision::drop(Reason::undecryptable);
  }
  // The request id goes into the opening and is compared again with the one inside the payload,
  // since the decision will act on it.
  if (payload->id != judged.requestID) return Decision::drop(Reason::idMismatch);
  if (!withinSkew(age(judged, payload->ts))) return Decision::drop(Reason::stale);
  // The phone makes a fresh rid per answer; one that cannot key the memory is refused unseen.
  if (payload->rid.empty() || payload->rid.size() > maxAnswerRIDBytes) return Decision::drop(Reason::replayed);
  std::string replayKey = judged.keyID + "|" + payload->rid;
  if (judged.seen.contains(replayKey)) return Decision::drop(Reason::replayed);
  // The rid is remembered before the content is judged, so an answer refused below cannot come
  // back under the same rid.
  judged.seen.insert(std::move(replayKey));
  if (!isWellFormed(payload->answer)) return Decision::drop(Reason::invalidAnswer);
  if (!fits(payload->answer, request(judged.requestID), judged.keyID)) return Decision::drop(Reason::invalidAnswer);
  return Decision::apply(std::string(judged.requestID), std::move(payload->answer));
}

}  // namespace

std::optional<ReplyGate::DropReason> ReplyGate::Decision::dropReason() const noexcept {
  if (const Drop* drop = as<Drop>()) return drop->reason;
  return std::nullopt;
}

std::string ReplyGate::Decision::description() const {
  // std::visit needs an overload for each alternative, so a new kind of decision does not compile
  // until it is described here. A text answer shows as "text", which keeps its words out of the
  // description.
  struct Describe {
    std::string operator()(const Apply& apply) const {
      const std::string how =
          apply.answer.decision ? std::string(rawValue(*apply.answer.decision)) : std::string("text");
      return "apply(" + apply.id + ", " + how + ")";
    }
    std::string operator()(const Send& send) const { return "send(" + send.payload.rid + ")"; }
    std::string operator()(const Part& part) const { return "part(" + part.part.rid + ")"; }
    std::string operator()(const Tokens& tokens) const { return "liveTokens(" + tokens.keyID + ")"; }
    std::string operator()(const Forget& forget) const {
      return "forget(" + forget.agent + ", " + forget.sessionID + ")";
    }
    std::string operator()(const Start& start) const { return "start(" + start.payload.rid + ")"; }
    std::string operator()(const Drop& drop) const { return "drop(" + std::string(rawValue(drop.reason)) + ")"; }
    std::string operator()(const NotMine&) const { return "notMine"; }
  };
  return std::visit(Describe{}, value);
}

void PrintTo(const ReplyGate::Decision& decision, std::ostream* out) { *out << decision.description(); }

// With a capacity of 0, the first insert() would call front() on an empty queue.
ReplyGate::Seen::Seen(std::size_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

bool ReplyGate::Seen::contains(std::string_view key) const { return members_.find(key) != members_.end(); }

// order_ and members_ hold the same keys, at most capacity_ of them. With room for two, inserting
// a, b, a, c leaves b and c: the repeated a does not renew its place.
void ReplyGate::Seen::insert(std::string key) {
  if (members_.contains(key)) return;
  if (order_.size() >= capacity_) {
    // The set entry goes first, because front() is no longer there to name it after the pop.
    members_.erase(order_.front());
    order_.pop_front();
  }
  // The set takes a copy before the key is moved into the queue.
  members_.insert(key);
  order_.push_back(std::move(key));
}

ReplyGate::Decision ReplyGate::evaluate(std::string_view name, const std::optional<std::string>& keyID,
                                        const std::optional<Sealed::Bytes>& sealed, std::string_view macID,
                                        const KeyLookup& keyForID, Date now, Seen& seen,
                                        const RequestLookup& request) {
  if (!name.starts_with(ReplySchema::prefix(macID))) {
    // Old names carry no Mac id: only a key of ours tells that the record was meant for us.
    if (ReplySchema::isLegacy(name) && findKey(keyID, keyForID)) return Decision::drop(DropReason::legacy);
    return Decision::notMine();
  }
  const std::optional<ReplySchema::Name> parsed = ReplySchema::parse(name);
  // The parsed Mac id must match as a whole, beyond the prefix test above.
  if (!parsed || parsed->macID != macID) return Decision::drop(DropReason::malformedName);
  const std::optional<Sealed::Bytes> key = findKey(keyID, keyForID);
  if (!key) return Decision::drop(DropReason::unknownKey);

  // keyID can be dereferenced here, because findKey() returns a key only when an id is present.
  const Judged judged{*keyID, sealed, macID, *key, parsed->requestID, parsed->rid, secondsSince1970(now), seen};
  const std::string_view slot = parsed->requestID;
  if (slot == SendPayload::requestSlot) return payloadRoute<SendPayload>(judged, withinSkew);
  if (slot == ImagePart::requestSlot) return payloadRoute<ImagePart>(judged, withinSkew);
  if (slot == LiveTokensPayload::requestSlot) return payloadRoute<LiveTokensPayload>(judged, withinSkew);
  if (slot == StartPayload::requestSlot) return payloadRoute<StartPayload>(judged, withinSkew);
  // Forgets alone get the longer time limit; the four slots above use the clock skew in both
  // directions.
  if (slot == ForgetPayload::requestSlot) return payloadRoute<ForgetPayload>(judged, forgetIsFresh);
  // Whatever is not a fixed slot is taken as a request id, so a request named like a slot could
  // not be answered.
  return answerRoute(judged, request);
}

ReplyGate::Decision ReplyGate::evaluate(const ReplyRecord& record, std::string_view macID, const KeyLookup& keyForID,
                                        Date now, Seen& seen, const RequestLookup& request) {
  return evaluate(record.name(), record.keyID(), record.sealed(), macID, keyForID, now, seen, request);
}

}  // namespace velmo
