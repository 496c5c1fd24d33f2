/*
 * Converts the lock-screen state to and from JSON, derives copies without asks, and hashes it.
 * Encoding and decoding go down through sessions, phases and asks, and the first bad member ends
 * decoding with an exception, so no partial state comes back. Member names and date form must
 * match in both directions. The hashes have to agree with equality, which ignores a phase's stored
 * kind unless it waits.
 */
#include "VelmoShared/LiveActivity/LiveActivityState.h"

#include "VelmoShared/Coding/Hash.h"
#include "VelmoShared/LiveActivity/ContentStateDate.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

namespace J = VelmoJSON;
using nlohmann::json;
using Phase = LiveActivityState::Session::Phase;

// Hashes the raw tick count, so dates that differ by one tick remain distinct input, as they do
// for equality.
std::size_t hashDate(Date date) noexcept { return std::hash<Date::rep>{}(date.time_since_epoch().count()); }

}  // namespace

// The factories store a placeholder kind for working and done; this keeps it from reaching callers
// and the hash.
std::optional<VelmoRequest::Kind> Phase::waitingOn() const noexcept {
  if (case_ != Case::waitingForYou) return std::nullopt;
  return kind_;
}

json Phase::toJSON() const {
  json payload = json::object();
  // Working and done keep an empty object as payload, which fromJSON requires even though it reads
  // nothing from it.
  if (case_ == Case::waitingForYou) payload["_0"] = rawValue(kind_);
  return json{{std::string(rawValue(case_)), std::move(payload)}};
}

Phase Phase::fromJSON(const json& value) {
  J::requireObject(value, "phase");
  std::optional<Case> found;
  const json* payload = nullptr;
  int count = 0;
  // Runs through all cases without stopping at the first match, because {"working":{},"done":{}}
  // must be counted as two and refused.
  for (const Case c : allCases<Case>()) {
    const auto it = value.find(rawValue(c));
    if (it == value.end()) continue;
    ++count;
    found = c;
    payload = &*it;
  }
  // Also guards the lines below: with a count of 1, both `found` and `payload` are set.
  if (count != 1) throw DecodeError("Invalid number of keys found, expected one.");
  J::requireObject(*payload, rawValue(*found));
  if (*found == Case::waitingForYou) return waitingForYou(J::requiredEnum<VelmoRequest::Kind>(*payload, "_0"));
  return *found == Case::working ? working() : done();
}

LiveActivityState::Session LiveActivityState::Session::withoutAsk() const {
  Session copy = *this;
  copy.ask.reset();
  return copy;
}

json LiveActivityState::Session::toJSON() const {
  json out{{"agent", agent}, {"title", title}, {"phase", phase.toJSON()}, {"since", ContentStateDate::toJSON(since)}};
  if (ask) out["ask"] = ask->toJSON();
  return out;
}

LiveActivityState::Session LiveActivityState::Session::fromJSON(const json& value) {
  J::requireObject(value, "session");
  const json* phase = J::member(value, "phase");
  if (!phase) throw DecodeError("\"phase\": missing");
  // Braces evaluate their members from left to right, so with several bad members the error names
  // the first in this order.
  return Session{J::requiredString(value, "agent"), J::requiredString(value, "title"), Phase::fromJSON(*phase),
                 ContentStateDate::required(value, "since"), J::optionalRecord<LiveAsk>(value, "ask")};
}

json LiveActivityState::Decision::toJSON() const {
  return json{{"macID", macID}, {"requestID", requestID}, {"agent", agent}, {"tool", tool}, {"reviewOnly", reviewOnly}};
}

LiveActivityState::Decision LiveActivityState::Decision::fromJSON(const json& value) {
  J::requireObject(value, "decision");
  return Decision{J::requiredString(value, "macID"), J::requiredString(value, "requestID"),
                  J::requiredString(value, "agent"), J::requiredString(value, "tool"),
                  J::optionalBool(value, "reviewOnly").value_or(false)};
}

// Works on a copy, so the detailed state it is called on keeps its asks.
LiveActivityState LiveActivityState::withoutAsks() const {
  LiveActivityState copy = *this;
  for (auto& session : copy.sessions) session.ask.reset();
  return copy;
}

std::optional<LiveAsk> LiveActivityState::leadAsk() const {
  // The count covers requests, not rows: a single waiting row may stand for several asks, and then
  // none of them leads.
  if (pendingCount != 1) return std::nullopt;
  for (const auto& session : sessions) {
    // Returns at the first waiting session even if it has no ask; later sessions are not searched.
    if (session.phase.kind() == Phase::Case::waitingForYou) return session.ask;
  }
  return std::nullopt;
}

json LiveActivityState::toJSON() const {
  // Starts as an array so that a state without sessions writes [], which fromJSON accepts; it
  // refuses anything but an array here.
  json rows = json::array();
  for (const auto& session : sessions) rows.push_back(session.toJSON());
  json out{{"sessions", std::move(rows)}, {"pendingCount", pendingCount}};
  if (macName) out["macName"] = *macName;
  if (decision) out["decision"] = decision->toJSON();
  if (deadline) out["deadline"] = ContentStateDate::toJSON(*deadline);
  return out;
}

LiveActivityState LiveActivityState::fromJSON(const json& value) {
  J::requireObject(value, "live activity state");
  const json* rows = J::member(value, "sessions");
  if (!rows) throw DecodeError("\"sessions\": missing");
  if (!rows->is_array()) throw DecodeError("\"sessions\": not an array");
  LiveActivityState state;
  state.sessions.reserve(rows->size());
  // One bad row throws and discards the whole state, rather than leaving a shorter list.
  for (const auto& row : *rows) state.sessions.push_back(Session::fromJSON(row));
  state.pendingCount = J::requiredInt(value, "pendingCount");
  state.macName = J::optionalString(value, "macName");
  state.decision = J::optionalRecord<Decision>(value, "decision");
  state.deadline = ContentStateDate::optional(value, "deadline");
  return state;
}

}  // namespace velmo

std::size_t std::hash<velmo::LiveActivityState::Session>::operator()(
    const velmo::LiveActivityState::Session& session) const noexcept {
  namespace Hash = velmo::Hash;
  std::size_t seed = std::hash<std::string>{}(session.agent);
  Hash::combine(seed, std::hash<std::string>{}(session.title));
  Hash::combine(seed, static_cast<std::size_t>(session.phase.kind()));
  // Uses waitingOn() instead of the stored kind: two equal phases must hash alike, and equality
  // looks at the kind only while waiting.
  Hash::combine(seed, Hash::of(session.phase.waitingOn()));
  Hash::combine(seed, velmo::hashDate(session.since));
  Hash::combine(seed, Hash::of(session.ask));
  return seed;
}

std::size_t std::hash<velmo::LiveActivityState::Decision>::operator()(
    const velmo::LiveActivityState::Decision& decision) const noexcept {
  namespace Hash = velmo::Hash;
  std::size_t seed = std::hash<std::string>{}(decision.macID);
  Hash::combine(seed, std::hash<std::string>{}(decision.requestID));
  Hash::combine(seed, std::hash<std::string>{}(decision.agent));
  Hash::combine(seed, std::hash<std::string>{}(decision.tool));
  Hash::combine(seed, decision.reviewOnly ? 1 : 0);
  return seed;
}

// Covers the same fields as equality. A field added to the state but not here would still give
// valid hashes, just more collisions; a hashed field that equality ignores would break lookups.
std::size_t std::hash<velmo::LiveActivityState>::operator()(const velmo::LiveActivityState& state) const noexcept {
  namespace Hash = velmo::Hash;
  std::size_t seed = std::hash<std::int64_t>{}(state.pendingCount);
  for (const auto& session : state.sessions) Hash::combine(seed, std::hash<velmo::LiveActivityState::Session>{}(session));
  Hash::combine(seed, Hash::of(state.macName));
  Hash::combine(seed, Hash::of(state.decision));
  // An absent deadline mixes in 0. A real date may hash to the same value, which is harmless
  // because equality still tells them apart.
  Hash::combine(seed, state.deadline ? velmo::hashDate(*state.deadline) : 0);
  return seed;
}
