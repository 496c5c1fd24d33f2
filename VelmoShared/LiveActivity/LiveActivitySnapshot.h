#pragma once
// What the lock screen should show at one moment, taken before every planning pass of the
// live-activity pusher: the content with the ask summaries, the same without them for phones
// that did not ask for details, and the pending requests that can be answered from a phone.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class LiveActivitySnapshot {
 public:
  // `detailed` as the reducer made it; its copy without asks becomes `state`. The list is kept
  // as given.
  LiveActivitySnapshot(std::optional<LiveActivityState> detailed, std::vector<VelmoRequest> pending);

  // From the requests (any states and kinds) and conversations of this Mac, in the system's
  // current time zone. The open requests are kept as given, not copied again.
  static LiveActivitySnapshot make(std::vector<VelmoRequest> requests,
                                   const std::vector<Conversation>& conversations, std::string_view macID,
                                   std::string_view macName, Date now);

  // The content without asks; absent exactly when `detailed` is.
  const std::optional<LiveActivityState>& state() const noexcept { return state_; }
  const std::optional<LiveActivityState>& detailed() const noexcept { return detailed_; }
  // Pending permissions and questions unexpired at the snapshot's time, oldest first (then by id).
  const std::vector<VelmoRequest>& pending() const noexcept { return pending_; }
  std::set<std::string> pendingIDs() const;
  // What a phone with these tokens sees: the detailed content only when it asked for details.
  const std::optional<LiveActivityState>& state(const std::optional<LiveTokens>& tokens) const noexcept;

  bool operator==(const LiveActivitySnapshot&) const = default;

 private:
  std::optional<LiveActivityState> state_;
  std::optional<LiveActivityState> detailed_;
  std::vector<VelmoRequest> pending_;
};

}  // namespace velmo
