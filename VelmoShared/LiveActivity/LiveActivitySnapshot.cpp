/*
 * Freezes one moment for the pusher. The open requests are filtered and sorted in place, the
 * reducer reads them together with the conversations, and the same list is then moved into the
 * snapshot. The constructor derives the version without asks, and the token-based lookup chooses
 * between the two.
 */
#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"

#include "VelmoShared/LiveActivity/LiveActivityReducer.h"
#include "VelmoShared/Text/TimeZone.h"

#include <algorithm>

namespace velmo {

LiveActivitySnapshot::LiveActivitySnapshot(std::optional<LiveActivityState> detailed, std::vector<VelmoRequest> pending)
    : state_(detailed ? std::optional(detailed->withoutAsks()) : std::nullopt),
      detailed_(std::move(detailed)),
      pending_(std::move(pending)) {}

LiveActivitySnapshot LiveActivitySnapshot::make(std::vector<VelmoRequest> requests,
                                                const std::vector<Conversation>& conversations,
                                                std::string_view macID, std::string_view macName, Date now) {
  // The given requests become the pending list: requests are large, and thousands may wait.
  std::erase_if(requests, [now](const VelmoRequest& request) { return !LiveActivityReducer::isOpen(request, now); });
  const auto before = [](const VelmoRequest& a, const VelmoRequest& b) { return LiveActivityReducer::opensBefore(a, b); };
  // The store lists its requests as they came, which is almost always this order already.
  if (!std::is_sorted(requests.begin(), requests.end(), before)) {
    std::stable_sort(requests.begin(), requests.end(), before);
  }
  std::vector<LiveActivityReducer::SessionInput> sessions;
  sessions.reserve(conversations.size());
  for (const auto& conversation : conversations) sessions.push_back({std::string(macID), conversation});
  const std::map<std::string, std::string> names{{std::string(macID), std::string(macName)}};

  // Must come before `requests` is moved below. The reducer filters again with the same `now`, so
  // its pending count equals the size of the kept list.
  auto detailed = LiveActivityReducer::state(sessions, macID, requests, names, now, TimeZone::current());
  return LiveActivitySnapshot(std::move(detailed), std::move(requests));
}

std::set<std::string> LiveActivitySnapshot::pendingIDs() const {
  std::set<std::string> ids;
  for (const auto& request : pending_) ids.insert(request.id);
  return ids;
}

const std::optional<LiveActivityState>& LiveActivitySnapshot::state(const std::optional<LiveTokens>& tokens) const noexcept {
  // Missing tokens and an unset or false `details` all give the content without asks.
  return tokens && tokens->details.value_or(false) ? detailed_ : state_;
}

}  // namespace velmo
