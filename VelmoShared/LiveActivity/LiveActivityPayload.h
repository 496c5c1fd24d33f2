#pragma once
// The JSON bodies of the live-activity pushes that start, update and end the activity on the
// phone's lock screen. The phone's live-activity framework reads "content-state" with its own
// copy of LiveActivityState, so its dates stay in seconds since 2001; the body's own dates are
// whole seconds since 1970.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveActivityPush.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::LiveActivityPayload {

using Bytes = std::vector<std::uint8_t>;

// The phone's activity-attributes type, sent in start bodies.
inline constexpr std::string_view attributesType = "VelmoLiveAttributes";
// Localisation keys of the start alert, resolved by the phone: the title (one argument, the
// agent), the body of a permission (agent, tool) and of every other request (agent).
inline constexpr std::string_view alertTitleKey = "VELMO_ALERT_TITLE";
inline constexpr std::string_view alertPermissionKey = "VELMO_ALERT_PERMISSION";
inline constexpr std::string_view alertQuestionKey = "VELMO_ALERT_QUESTION";
// The largest body that may be sent; the builders do not enforce it.
inline constexpr std::size_t maxBytes = 4096;

// No sessions, nothing pending: the content of every end body.
const LiveActivityState& emptyState();

// The bodies, compact with the keys of every object sorted. The builders throw only when the
// state cannot be encoded, which well-formed values never cause.
Bytes update(const LiveActivityState& state, Date now, std::optional<Date> staleDate);
// The alert's agent and tool pass through LiveActivityReducer::clip.
Bytes start(const LiveActivityState& state, Date now, std::optional<Date> staleDate, std::string_view agent,
            VelmoRequest::Kind kind, std::string_view tool);
Bytes end(const LiveActivityState& state, Date now, Date dismissal);

// The state as the "content-state" member holds it.
nlohmann::json contentState(const LiveActivityState& state);
// The members every body shares: "timestamp", "event" and "content-state".
nlohmann::json base(LiveActivityPush::Event event, const LiveActivityState& state, Date now);

}  // namespace velmo::LiveActivityPayload
