/*
 * Builds the JSON bytes of the update, start and end pushes. Each builder takes the shared members
 * from base, adds what its event needs, and hands the object to body, which wraps it in "aps" and
 * encodes it. Nothing is sent here, and the size is left to the caller to check.
 */
#include "VelmoShared/LiveActivity/LiveActivityPayload.h"

#include "VelmoShared/LiveActivity/LiveActivityReducer.h"

#include <nlohmann/json.hpp>

namespace velmo::LiveActivityPayload {
namespace {

using nlohmann::json;

std::int64_t unixSeconds(Date date) {
  // floor rounds down on both sides of 1970, where a plain duration cast would round towards zero.
  return std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
}

// "stale-date" when given, and "relevance-score": higher while an ask waits.
void addRelevance(json& aps, const LiveActivityState& state, std::optional<Date> staleDate) {
  if (staleDate) aps["stale-date"] = unixSeconds(*staleDate);
  aps["relevance-score"] = state.pendingCount > 0 ? 100 : 50;
}

json localized(std::string_view key, std::initializer_list<std::string_view> arguments) {
  json args = json::array();
  // The order of the arguments matters, because the phone's localised text refers to them by
  // position.
  for (const std::string_view argument : arguments) args.push_back(LiveActivityReducer::clip(argument));
  return json{{"loc-key", key}, {"loc-args", std::move(args)}};
}

Bytes body(json aps) {
  const std::string text = VelmoJSON::encode(json{{"aps", std::move(aps)}});
  return Bytes(text.begin(), text.end());
}

}  // namespace

const LiveActivityState& emptyState() {
  // Built once on the first call, so callers may keep the reference.
  static const LiveActivityState empty{};
  return empty;
}

json contentState(const LiveActivityState& state) { return state.toJSON(); }

json base(LiveActivityPush::Event event, const LiveActivityState& state, Date now) {
  return json{{"timestamp", unixSeconds(now)}, {"event", rawValue(event)}, {"content-state", contentState(state)}};
}

Bytes update(const LiveActivityState& state, Date now, std::optional<Date> staleDate) {
  json aps = base(LiveActivityPush::Event::update, state, now);
  addRelevance(aps, state, staleDate);
  return body(std::move(aps));
}

Bytes start(const LiveActivityState& state, Date now, std::optional<Date> staleDate, std::string_view agent,
            VelmoRequest::Kind kind, std::string_view tool) {
  json aps = base(LiveActivityPush::Event::start, state, now);
  addRelevance(aps, state, staleDate);
  aps["attributes-type"] = attributesType;
  // An explicit empty object, since a default json value would be encoded as null.
  aps["attributes"] = json::object();
  aps["alert"] = json{
      {"title", localized(alertTitleKey, {agent})},
      {"body", kind == VelmoRequest::Kind::permission ? localized(alertPermissionKey, {agent, tool})
                                                      : localized(alertQuestionKey, {agent})},
  };
  return body(std::move(aps));
}

// Carries no relevance score or stale date. The state is sent as given, so the caller passes
// emptyState() for an empty final content.
Bytes end(const LiveActivityState& state, Date now, Date dismissal) {
  json aps = base(LiveActivityPush::Event::end, state, now);
  aps["dismissal-date"] = unixSeconds(dismissal);
  return body(std::move(aps));
}

}  // namespace velmo::LiveActivityPayload
