/*
 * Compares the snapshot with what each phone is believed to show and turns the differences into
 * start, update or end pushes. The effects of a push wait in its Planned until record() hears that
 * it was sent, so a failed one leaves its asks unseen for a later plan. tokensChanged() sets a new
 * baseline when a phone reports another activity token. They share targets_, keyed by key id.
 */
#include "VelmoCore/LiveActivity/LiveActivityPushEngine.h"

#include "VelmoShared/LiveActivity/LiveActivityPayload.h"

#include <algorithm>

namespace velmo {
namespace {

using Event = LiveActivityPush::Event;

void wakeAt(std::optional<Date>& wake, Date at) {
  if (!wake || at < *wake) wake = at;
}

bool tooSoon(const LiveActivityPushEngine::Target& target, Date now) {
  return target.lastSent && now - *target.lastSent < LiveActivityPushEngine::minInterval;
}

}  // namespace

LiveActivityPushEngine::Plan LiveActivityPushEngine::plan(const std::map<std::string, LiveTokens>& tokens,
                                                          const LiveActivitySnapshot& snapshot, Date now) {
  Plan out;
  std::erase_if(targets_, [&](const auto& entry) { return !tokens.contains(entry.first); });
  const std::set<std::string> snapshotIDs = snapshot.pendingIDs();

  for (const auto& [keyID, set] : tokens) {
    const std::optional<LiveActivityState>& state = snapshot.state(set);
    const auto found = targets_.find(keyID);
    if (found == targets_.end()) {
      // A phone seen for the first time gets no push: its asks count as seen.
      Target fresh;
      if (set.activity) fresh.shown = state;
      fresh.pendingIDs = snapshotIDs;
      fresh.activityToken = set.activity;
      targets_.emplace(keyID, std::move(fresh));
      if (set.activity && state) wakeAt(out.wake, now + idleCheck);
      continue;
    }
    Target& target = found->second;
    if (target.activityToken != set.activity) {
      target.activityToken = set.activity;
      if (!set.activity) target.shown.reset();
    }
    // Checked before any ask is marked as seen, so asks arriving during the backoff are still new
    // when it ends.
    if (target.backoffUntil && now < *target.backoffUntil) {
      wakeAt(out.wake, *target.backoffUntil);
      continue;
    }

    // The last unseen ask wins, so this relies on pending() listing newer asks later.
    const VelmoRequest* newest = nullptr;
    for (const auto& request : snapshot.pending()) {
      if (!target.pendingIDs.contains(request.id)) newest = &request;
    }
    const std::optional<VelmoRequest> trigger = newest ? std::optional(*newest) : std::nullopt;

    if (set.activity) {
      if (!state) {
        if (!target.shown || (set.macs && *set.macs > 1)) {
          // Nothing shown, or the activity also carries other Macs: this Mac never ends it.
          target.pendingIDs = snapshotIDs;
        } else if (tooSoon(target, now)) {
          wakeAt(out.wake, *target.lastSent + minInterval);
        } else {
          out.pushes.push_back(Planned{keyID, Event::end, *set.activity, LiveActivityPushKind::end().priority(),
                                       LiveActivityPayload::emptyState(), std::nullopt, snapshotIDs, std::nullopt});
        }
        continue;
      }
      if (target.shown) wakeAt(out.wake, now + idleCheck);
      if (target.shown == state) {
        target.pendingIDs = snapshotIDs;
        continue;
      }
      // A new ask goes out at once; other changes wait for minInterval after the last success.
      if (!newest && tooSoon(target, now)) {
        // With the last success at second 100 and a change at 103, nothing goes out now and the
        // wake is set for 105. `shown` and `pendingIDs` stay as they are, so the change is still
        // noticed then.
        wakeAt(out.wake, *target.lastSent + minInterval);
        continue;
      }
      out.pushes.push_back(Planned{keyID, Event::update, *set.activity,
                                   LiveActivityPushKind::update(newest != nullptr).priority(), *state, state,
                                   snapshotIDs, trigger});
      continue;
    }

    // Content alone starts nothing; it takes a new ask. After a start at second 0, an ask at 300
    // is passed over, and one at 600 may start again.
    if (set.start && state && newest && (!target.startedAt || now - *target.startedAt >= startCooldown)) {
      out.pushes.push_back(Planned{keyID, Event::start, *set.start, LiveActivityPushKind::start().priority(), *state,
                                   state, snapshotIDs, trigger});
      continue;
    }
    // Asks that cannot start an activity now, in the cooldown too, count as seen for good.
    target.shown.reset();
    target.pendingIDs = snapshotIDs;
  }
  return out;
}

std::optional<std::string> LiveActivityPushEngine::record(const Planned& planned, const LiveActivityPushResult& result,
                                                          Date now) {
  const auto found = targets_.find(planned.keyID);
  if (found == targets_.end()) return std::nullopt;
  Target& target = found->second;
  using Case = LiveActivityPushResult::Case;
  switch (result.kind()) {
    case Case::sent:
      target.lastSent = now;
      target.failures = 0;
      target.backoffUntil.reset();
      // These are the asks known when the push was planned, not the current ones, so an ask that
      // arrived during the send stays new for the next plan.
      target.pendingIDs = planned.pendingIDs;
      switch (planned.event) {
        case Event::start:
          target.startedAt = now;
          // A start uses the start token, so the new activity's own token is not known yet;
          // `shown` stays empty until tokensChanged() brings it.
          target.shown.reset();
          return std::nullopt;
        case Event::update:
          target.shown = planned.shown;
          return std::nullopt;
        case Event::end:
          target.shown.reset();
          target.activityToken.reset();
          return planned.token;
      }
      return std::nullopt;
    case Case::tokenGone:
      // A dead start token says nothing about an activity already on the phone, so that activity's
      // state is kept.
      if (planned.event != Event::start) {
        target.shown.reset();
        target.activityToken.reset();
      }
      return planned.token;
    case Case::authFailed:
    case Case::failed:
    case Case::unreachable:
    case Case::throttled: {
      // The first failure waits 30 s and the second 60 s; from the fifth on the clamp holds the
      // step at 4, which is 600 s.
      const auto step = static_cast<std::size_t>(std::clamp<std::int64_t>(target.failures, 0, backoff.size() - 1));
      target.backoffUntil = now + backoff[step];
      target.failures += 1;
      return std::nullopt;
    }
    // Nothing was attempted, so neither the backoff nor the asks taken into account change.
    case Case::notConfigured:
      return std::nullopt;
  }
  return std::nullopt;
}

void LiveActivityPushEngine::tokensChanged(const std::string& keyID, const LiveTokens& tokens,
                                           const LiveActivitySnapshot& snapshot) {
  const std::optional<LiveActivityState>& state = snapshot.state(tokens);
  auto [found, created] = targets_.try_emplace(keyID);
  Target& target = found->second;
  if (created) {
    target.shown = state;
    target.pendingIDs = snapshot.pendingIDs();
  }
  // An upload that repeats the known activity token changes nothing here, so an update still owed
  // to the phone is not lost.
  if (target.activityToken != tokens.activity) {
    target.shown = tokens.activity ? state : std::nullopt;
    target.pendingIDs = snapshot.pendingIDs();
    target.activityToken = tokens.activity;
    // A reported activity lifts the start cooldown, so once it is gone a new ask may start another
    // without waiting.
    if (tokens.activity) target.startedAt.reset();
  }
}

void LiveActivityPushEngine::forget(std::string_view keyID) {
  const auto found = targets_.find(keyID);
  if (found != targets_.end()) targets_.erase(found);
}

}  // namespace velmo
