#pragma once
// Decides which live-activity push goes to which phone, and when: start an activity for a new
// ask, update it when its content changed, end it when nothing is left to show. It remembers
// per phone what its lock screen is believed to show, which asks it has been told about, and
// how far it backed off after failures. Pure decision logic: the time is always an argument,
// and the owner sends what it plans and reports each outcome back.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveActivityPush.h"
#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class LiveActivityPushEngine {
 public:
  // Least time from the last success to a non-urgent update or an end.
  static constexpr std::chrono::seconds minInterval{5};
  // Least time between two start pushes to one phone.
  static constexpr std::chrono::seconds startCooldown{600};
  // Waiting time after the 1st, 2nd, ... consecutive failure; the last one repeats.
  static constexpr std::array<std::chrono::seconds, 5> backoff{std::chrono::seconds(30), std::chrono::seconds(60),
                                                               std::chrono::seconds(120), std::chrono::seconds(300),
                                                               std::chrono::seconds(600)};
  // Re-check interval while a phone's activity shows something.
  static constexpr std::chrono::seconds idleCheck{60};

  // What the engine knows of one phone.
  struct Target {
    std::optional<LiveActivityState> shown;  // absent: shows nothing, or nobody can tell
    std::set<std::string> pendingIDs;        // asks already taken into account
    std::optional<std::string> activityToken;
    std::optional<Date> lastSent;            // the last success
    std::optional<Date> backoffUntil;
    std::int64_t failures = 0;               // consecutive
    std::optional<Date> startedAt;           // the last successful start

    bool operator==(const Target&) const = default;
  };

  // One push the engine wants sent.
  struct Planned {
    std::string keyID;
    LiveActivityPush::Event event = LiveActivityPush::Event::update;
    std::string token;  // the start token for a start, the activity token otherwise
    int priority = 5;
    LiveActivityState state;
    std::optional<LiveActivityState> shown;  // what the phone shows once it succeeds
    std::set<std::string> pendingIDs;
    std::optional<VelmoRequest> trigger;     // the newest new ask behind it

    bool operator==(const Planned&) const = default;
  };

  struct Plan {
    std::vector<Planned> pushes;  // at most one per phone, by ascending key id
    std::optional<Date> wake;     // when to plan again

    bool operator==(const Plan&) const = default;
  };

  // Plans for every paired phone's token set; a phone without tokens is forgotten.
  Plan plan(const std::map<std::string, LiveTokens>& tokens, const LiveActivitySnapshot& snapshot, Date now);
  // Takes in what became of a planned push. Returns the device token to remove from that
  // phone's stored tokens (dead, or of an activity just ended), if any.
  std::optional<std::string> record(const Planned& planned, const LiveActivityPushResult& result, Date now);
  // A phone uploaded new tokens: a new activity is taken to show the current content already,
  // and the asks pending now count as seen.
  void tokensChanged(const std::string& keyID, const LiveTokens& tokens, const LiveActivitySnapshot& snapshot);
  void forget(std::string_view keyID);

  const std::map<std::string, Target, std::less<>>& targets() const noexcept { return targets_; }

 private:
  std::map<std::string, Target, std::less<>> targets_;
};

}  // namespace velmo
