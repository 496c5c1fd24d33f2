// The reply pass: the phone's new reply records, each judged by the reply gate, carried out
// against the hub, and deleted, unless it is another Mac's or its hub call is held to be tried
// again. One summary line per pass that did anything.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Bridge/StepFailure.h"
#include "VelmoBridgeCore/Hub/HubCallFailure.h"
#include "VelmoBridgeCore/Log/ErrorText.h"
#include "VelmoShared/Coding/RawValue.h"

#include <algorithm>
#include <utility>

namespace velmo {
namespace asio = boost::asio;

// What one pass has done so far, across all its batches.
struct AlertBridge::ReplyTally {
  // Counts answers only. Messages, starts, forgets and token forwards that succeed go to counts_
  // instead, so they add nothing to the summary line.
  std::int64_t applied = 0;
  // Takes in the gate's drops, replies whose client is absent, refused image parts, messages given
  // up by the assembly, and held calls that expired or were pushed out.
  std::int64_t dropped = 0;
  std::int64_t ignored = 0;
  // Hub calls that threw. A held call that fails again in a later pass is counted again there.
  std::int64_t failed = 0;
  // Left out of the summary and of the sum that decides whether to log it, so a pass that met only
  // other Macs' records logs no summary.
  std::int64_t otherMac = 0;
  std::map<std::string, std::int64_t> reasons;  // by the drop reason's raw value

  // Only the gate's drops carry a reason, so the reasons may add up to less than dropped. With
  // three drops, two of them for reason a, the line ends "dropped=3 ignored=0 failed=0
  // reasons=a:2".
  std::string summary() const {
    std::string line = "replies applied=" + std::to_string(applied) + " dropped=" + std::to_string(dropped) +
                       " ignored=" + std::to_string(ignored) + " failed=" + std::to_string(failed);
    if (!reasons.empty()) {
      line += " reasons=";
      bool first = true;
      for (const auto& [reason, count] : reasons) {
        if (!first) line += ",";
        first = false;
        line += reason + ":" + std::to_string(count);
      }
    }
    return line;
  }
};

namespace {

// Step results are taken into locals before they are tested; see AlertBridge.cpp on GCC 12.
template <typename T>
struct Attempt {
  // Both members stay empty when the change token has expired, which is why readReplies tests that
  // case before it looks at the failure or the value.
  std::optional<T> value;
  std::exception_ptr failure;
};

}  // namespace

// One pass runs in a fixed order: owed deletions, held calls, new batches, deletion of what was
// handled, then expiry of incomplete image messages. Each step that talks to the store or the hub
// suspends, so members may change between them.
asio::awaitable<void> AlertBridge::readReplies() {
  if (!setup_.replies || !setup_.answerer) co_return;
  // Inside a wait the service asked for nothing could be read: the pass at the wait's end reads,
  // and the time since the last read goes on counting meanwhile.
  if (insideStoreWait()) {
    repliesOwed_ = true;
    co_return;
  }
  sinceReplyRead_ = Clock::duration::zero();
  ++counts_.replyReads;
  repliesOwed_ = false;

  // Owed deletions first, in one batch; a failure ends the pass.
  if (!undeleted_.empty()) {
    // A copy, because names are erased from undeleted_ while the results are walked, and results
    // match names by position.
    const std::vector<std::string> owed(undeleted_.begin(), undeleted_.end());
    auto deleting = setup_.replies->deleteReplies(owed);
    const std::vector<std::exception_ptr> results = co_await std::move(deleting);
    std::exception_ptr failure;
    // A null result means the record is gone. A name without a result stays in undeleted_ for the
    // next pass.
    for (std::size_t i = 0; i < owed.size() && i < results.size(); ++i) {
      if (!results[i]) {
        undeleted_.erase(owed[i]);
      } else if (!failure) {
        failure = results[i];
      }
    }
    if (failure) {
      storeFailed("reply delete failed: ", failure);
      // A pass that a wait ends is owed to the wait's end.
      repliesOwed_ = insideStoreWait();
      co_return;
    }
  }

  ReplyTally tally;
  // Calls held from earlier passes go to the hub before newly read replies do. What is still
  // unsent afterwards stays in held_, where handleReply finds it and skips the record.
  co_await retryHeldCalls(tally);

  // Allows one fresh start per pass: the first expired token is cleared and the fetch repeated
  // without one, while a second expiry ends the loop. It also makes the pass end with a sync.
  bool restarted = false;
  for (;;) {
    Attempt<ReplyBatch> fetched;
    bool expired = false;
    try {
      fetched.value = co_await setup_.replies->fetchReplies(replyToken_);
    } catch (const ReplyStoreError& error) {
      expired = error.code == ReplyStoreError::Code::changeTokenExpired;
      if (!expired) fetched.failure = std::current_exception();
    } catch (...) {
      fetched.failure = std::current_exception();
    }
    if (expired) {
      replyToken_.reset();
      setup_.log("replies token expired");
      if (restarted) break;
      restarted = true;
      continue;
    }
    if (fetched.failure) {
      storeFailed("reply read failed: ", fetched.failure);
      // Leaves the loop rather than the pass, so replies handled in earlier batches are still
      // deleted and tallied.
      break;
    }
    ReplyBatch& batch = *fetched.value;
    replyToken_ = batch.token;
    // Taken once per batch and handed on by reference. wanted_ is copied because handleReply
    // suspends during hub calls, and the whole batch is to be judged against the same requests.
    const std::vector<SealingKey> keys = setup_.keys();
    const std::map<std::string, VelmoRequest> wanted = wanted_;
    for (const ReplyRecord& reply : batch.replies) co_await handleReply(reply, keys, wanted, tally);
    if (!batch.moreComing) break;
  }
  co_await deleteHandledRecords();

  const std::vector<SendPayload> givenUp = assembly_.expire(setup_.now());
  if (!givenUp.empty()) {
    tally.dropped += static_cast<std::int64_t>(givenUp.size());
    setup_.log("messages with images given up: " + std::to_string(givenUp.size()));
  }
  // A token refused: the zone was most likely made again without our records, which the pass
  // writes again at once.
  if (!forgottenNames_.empty() || restarted) co_await sync();

  counts_.repliesApplied += tally.applied;
  counts_.repliesDropped += tally.dropped;
  counts_.repliesIgnored += tally.ignored;
  counts_.repliesForOtherMacs += tally.otherMac;
  // Failures were counted in hubFailures as they happened.
  if (tally.applied + tally.dropped + tally.ignored + tally.failed > 0) setup_.log(tally.summary());
  // If the pass leaves the bridge inside a store wait, for instance after a failed read, another
  // pass is owed when that wait ends.
  repliesOwed_ = insideStoreWait();
}

// Takes every entry out of held_, then puts back those that again could not be sent. They are
// moved back whole, so an entry keeps the time it was first held and cannot renew itself by
// failing.
asio::awaitable<void> AlertBridge::retryHeldCalls(ReplyTally& tally) {
  if (held_.size() == 0) co_return;
  const Date now = setup_.now();
  // One record can have several held calls. If one is sent and the other stays unsent, the name is
  // in this set but still held, so the record is kept until the last call is settled.
  std::set<std::string> done;
  std::deque<HeldCalls::Entry> entries = held_.takeAll();
  for (HeldCalls::Entry& entry : entries) {
    if (HeldCalls::expired(entry, now)) {
      ++tally.dropped;
      done.insert(entry.record);
      continue;
    }
    const CallEnd end = co_await callHub(entry.call, tally);
    if (end == CallEnd::unsent) {
      // Bounds held before, and nothing is added here.
      held_.hold(std::move(entry));
    } else {
      // Reached for a failed call as well as a completed one: only an unsent call is tried again.
      done.insert(entry.record);
    }
  }
  for (const std::string& name : done) {
    if (!held_.holds(name)) deleteHandled(name);
  }
}

// Judges one record, turns the decision into a hub call or assembly outcomes, and marks the record
// for deletion unless a call was held under its name. The deletion itself waits for
// deleteHandledRecords.
asio::awaitable<void> AlertBridge::handleReply(const ReplyRecord& reply, const std::vector<SealingKey>& keys,
                                               const std::map<std::string, VelmoRequest>& wanted, ReplyTally& tally) {
  // Its call waits to be tried again; the record stays until then.
  if (held_.holds(reply.name())) co_return;

  const auto keyForID = [&keys](std::string_view keyID) -> std::optional<Sealed::Bytes> {
    const auto found =
        std::find_if(keys.begin(), keys.end(), [&keyID](const SealingKey& key) { return key.keyID() == keyID; });
    if (found == keys.end()) return std::nullopt;
    return Sealed::Bytes(found->key().begin(), found->key().end());
  };
  const auto request = [&wanted](std::string_view id) -> std::optional<VelmoRequest> {
    const auto found = wanted.find(std::string(id));
    if (found == wanted.end()) return std::nullopt;
    return found->second;
  };
  const ReplyGate::Decision decision =
      ReplyGate::evaluate(reply.name(), reply.keyID(), reply.sealed(), setup_.macID, keyForID, setup_.now(), seen_, request);
  const std::string& name = reply.name();
  const std::string keyID = reply.keyID().value_or("");

  if (std::holds_alternative<ReplyGate::Decision::NotMine>(decision.value)) {
    ++tally.otherMac;
    co_return;
  }
  // The decision as a call of the hub or the image assembly's outcomes; a decision whose
  // client is absent is dropped, without a reason.
  std::optional<HubCall> call;
  std::vector<ImageAssembly::Outcome> outcomes;
  // Returns true when the client is there, so the branch goes on; otherwise it counts a drop and
  // the record is deleted with nothing called.
  const auto unless = [&tally](bool present) {
    if (!present) ++tally.dropped;
    return present;
  };
  if (const auto* drop = decision.as<ReplyGate::Decision::Drop>()) {
    ++tally.dropped;
    ++tally.reasons[std::string(rawValue(drop->reason))];
  } else if (const auto* apply = decision.as<ReplyGate::Decision::Apply>()) {
    call = HubCall{HubCall::Answer{apply->id, apply->answer}};
  } else if (const auto* send = decision.as<ReplyGate::Decision::Send>()) {
    if (unless(setup_.messenger != nullptr)) outcomes = assembly_.add(send->payload, keyID, setup_.now());
  } else if (const auto* part = decision.as<ReplyGate::Decision::Part>()) {
    if (unless(setup_.messenger != nullptr)) {
      ImageAssembly::PartAdded added = assembly_.add(part->part, keyID, setup_.now());
      // A refused part counts as dropped, yet the outcomes that came with it are still delivered.
      if (!added.accepted) ++tally.dropped;
      outcomes = std::move(added.outcomes);
    }
  } else if (const auto* tokens = decision.as<ReplyGate::Decision::Tokens>()) {
    if (unless(setup_.liveTokens != nullptr)) call = HubCall{HubCall::Tokens{tokens->keyID, tokens->tokens}};
  } else if (const auto* forgetting = decision.as<ReplyGate::Decision::Forget>()) {
    if (unless(setup_.forgetter != nullptr)) call = HubCall{HubCall::Forget{forgetting->agent, forgetting->sessionID}};
  } else if (const auto* start = decision.as<ReplyGate::Decision::Start>()) {
    if (unless(setup_.starter != nullptr)) call = HubCall{HubCall::Start{start->payload}};
  }
  if (call) co_await callAndHold(name, std::move(*call), tally);
  if (!outcomes.empty()) co_await deliver(name, std::move(outcomes), tally);
  // Also reached when the assembly gave no outcome or the call failed after sending, so such a
  // record is not read again.
  if (!held_.holds(name)) deleteHandled(name);
}

asio::awaitable<void> AlertBridge::deliver(const std::string& record, std::vector<ImageAssembly::Outcome> outcomes,
                                           ReplyTally& tally) {
  for (ImageAssembly::Outcome& outcome : outcomes) {
    if (auto* ready = std::get_if<ImageAssembly::Outcome::Ready>(&outcome.value)) {
      // Named first: GCC 12 destroys a braced temporary of a co_await expression twice.
      HubCall call{HubCall::Message{std::move(ready->payload), std::move(ready->images)}};
      co_await callAndHold(record, std::move(call), tally);
    } else {
      ++counts_.sendsRefused;
      setup_.log("message with images dropped: a part did not match");
    }
  }
}

asio::awaitable<void> AlertBridge::callAndHold(const std::string& record, HubCall call, ReplyTally& tally) {
  const CallEnd end = co_await callHub(call, tally);
  if (end != CallEnd::unsent) co_return;
  // Holding may push out other entries to make room; those are given up at once, and their records
  // with them.
  std::vector<HeldCalls::Entry> pushedOut = held_.hold({record, std::move(call), setup_.now()});
  giveUp(std::move(pushedOut), record, tally);
}

// Entries count one by one, records once: for entries A, A and B with keep B, dropped rises by
// three and only A may be deleted. The kept record is the one being handled, whose deletion
// handleReply decides after its last outcome.
void AlertBridge::giveUp(std::vector<HeldCalls::Entry> entries, const std::string& keep, ReplyTally& tally) {
  std::set<std::string> names;
  for (const HeldCalls::Entry& entry : entries) {
    ++tally.dropped;
    if (entry.record != keep) names.insert(entry.record);
  }
  for (const std::string& name : names) {
    if (!held_.holds(name)) deleteHandled(name);
  }
}

// Turns exceptions into a CallEnd, so callers never see a throw from the hub. A refusal by the hub
// is a completed call and ends as done.
asio::awaitable<AlertBridge::CallEnd> AlertBridge::callHub(const HubCall& call, ReplyTally& tally) {
  std::exception_ptr failure;
  try {
    if (const auto* answer = std::get_if<HubCall::Answer>(&call.value)) {
      const HubAnswerOutcome outcome = co_await setup_.answerer->answer(answer->id, answer->answer);
      if (outcome == HubAnswerOutcome::applied) {
        ++tally.applied;
      } else {
        ++tally.ignored;
      }
    } else if (const auto* message = std::get_if<HubCall::Message>(&call.value)) {
      const HubSendOutcome outcome = co_await setup_.messenger->send(message->payload, message->images);
      if (std::holds_alternative<RemoteSent>(outcome.value)) {
        ++counts_.sendsApplied;
      } else {
        ++counts_.sendsRefused;
      }
    } else if (const auto* tokens = std::get_if<HubCall::Tokens>(&call.value)) {
      co_await setup_.liveTokens->liveTokens(tokens->keyID, tokens->tokens);
      ++counts_.liveTokensForwarded;
    } else if (const auto* forgetting = std::get_if<HubCall::Forget>(&call.value)) {
      co_await setup_.forgetter->forget(forgetting->agent, forgetting->sessionID);
      ++counts_.forgetsApplied;
      // Runs only after the hub's call returned; if that throws, the bridge's own state for the
      // conversation is left as it was.
      forget(forgetting->agent, forgetting->sessionID);
    } else if (const auto* start = std::get_if<HubCall::Start>(&call.value)) {
      const HubStartOutcome outcome = co_await setup_.starter->start(start->payload);
      if (const auto* refused = std::get_if<HubRefused>(&outcome.value)) {
        ++counts_.startsRefused;
        setup_.log("start refused by the hub: " + refused->code);
      } else {
        ++counts_.startsApplied;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return CallEnd::done;
  ++tally.failed;
  ++counts_.hubFailures;
  // Only a call that failed before sending may be repeated. After any other failure the hub may
  // already have acted on it, and a second try could do it twice.
  co_return failedBeforeSending(failure) ? CallEnd::unsent : CallEnd::failed;
}

void AlertBridge::deleteHandled(const std::string& name) {
  // Keeps names unique and in order of handling, as the same record can come up more than once in
  // a pass.
  if (std::find(handled_.begin(), handled_.end(), name) == handled_.end()) handled_.push_back(name);
}

asio::awaitable<void> AlertBridge::deleteHandledRecords() {
  if (handled_.empty()) co_return;
  // Empties handled_ before suspending, so names added during the deletion are kept for the next
  // one.
  const std::vector<std::string> names = std::exchange(handled_, {});
  auto deleting = setup_.replies->deleteReplies(names);
  const std::vector<std::exception_ptr> results = co_await std::move(deleting);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A missing result counts as not deleted: with three names and two null results, the third
    // name becomes owed.
    if (i < results.size() && !results[i]) continue;
    // Owed to the next pass; counted, not logged.
    undeleted_.insert(names[i]);
    storeFailed("", i < results.size() ? results[i] : nullptr);
  }
}

}  // namespace velmo
