#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"

#include "VelmoShared/LiveActivity/LiveActivityReducer.h"
#include "VelmoShared/Text/TimeZone.h"

#include <algorithm>

namespace velmo {

LiveActivitySnapshot::LiveActivitySnapshot(std::optional<LiveActivityState> detailed, std::vector<VelmoRequest> pending)
    : state_(detailed ? std::optional(detailed->withoutAsks()) : std::nullopt),
      detailed_(std::move(detailed)),
      pending_(std::move(pending)) {}

LiveActivitySnapshot LiveActivitySnapshot::make(const std::vector<VelmoRequest>& requests,
                                                const std::vector<Conversation>& conversations,
                                                std::string_view macID, std::string_view macName, Date now) {
  // Sorted by address, copied once: requests are large.
  std::vector<const VelmoRequest*> open;
  for (const auto& request : requests) {
    if (LiveActivityReducer::isOpen(request, now)) open.push_back(&request);
  }
  std::stable_sort(open.begin(), open.end(), [](const VelmoRequest* a, const VelmoRequest* b) {
    return LiveActivityReducer::opensBefore(*a, *b);
  });
  std::vector<LiveActivityReducer::RequestInput> inputs;
  inputs.reserve(open.size());
  for (const VelmoRequest* request : open) inputs.push_back({std::string(macID), *request});
  std::vector<LiveActivityReducer::SessionInput> sessions;
  sessions.reserve(conversations.size());
  for (const auto& conversation : conversations) sessions.push_back({std::string(macID), conversation});
  const std::map<std::string, std::string> names{{std::string(macID), std::string(macName)}};

  auto detailed = LiveActivityReducer::state(sessions, inputs, names, now, TimeZone::current());
  std::vector<VelmoRequest> pending;
  pending.reserve(inputs.size());
  for (auto& input : inputs) pending.push_back(std::move(input.request));
  return LiveActivitySnapshot(std::move(detailed), std::move(pending));
}

std::set<std::string> LiveActivitySnapshot::pendingIDs() const {
  std::set<std::string> ids;
  for (const auto& request : pending_) ids.insert(request.id);
  return ids;
}

const std::optional<LiveActivityState>& LiveActivitySnapshot::state(const std::optional<LiveTokens>& tokens) const noexcept {
  return tokens && tokens->details.value_or(false) ? detailed_ : state_;
}

}  // namespace velmo
