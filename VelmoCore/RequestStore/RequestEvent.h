#pragma once
// What the request store publishes: one event per change, numbered in its log, and the page a
// long-polling reader gets. Free of Asio, so readers of the stream need only this.

#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Events are shared snapshots: the log and every subscriber's buffer hold the same request.
class RequestEvent {
 public:
  enum class Kind { created, resolved, notice };

  RequestEvent(Kind kind, VelmoRequest request);

  Kind kind() const noexcept { return kind_; }
  // The request right after the change.
  const VelmoRequest& request() const noexcept;
  // "request.created", "request.resolved" or "notice".
  std::string_view name() const noexcept;
  // One server-sent-event frame: "event: <name>\ndata: {"request":…,"type":"<name>"}\n\n".
  std::string sseFrame() const;
  // The same frame, encoded once for the snapshot and shared by every copy of the event, so
  // that a thousand clients of the event stream cost one encoding and one copy of the bytes.
  std::shared_ptr<const std::string> sharedFrame() const;

  bool operator==(const RequestEvent& other) const { return kind_ == other.kind_ && request() == other.request(); }

 private:
  struct Snapshot;

  Kind kind_;
  std::shared_ptr<Snapshot> snapshot_;
};

template <>
struct RawValues<RequestEvent::Kind> {
  static constexpr std::pair<RequestEvent::Kind, std::string_view> table[] = {
      {RequestEvent::Kind::created, "request.created"},
      {RequestEvent::Kind::resolved, "request.resolved"},
      {RequestEvent::Kind::notice, "notice"},
  };
};

struct SequencedRequestEvent {
  std::int64_t seq = 0;
  RequestEvent event;

  bool operator==(const SequencedRequestEvent&) const = default;
};

// Either the events after a reader's cursor with the cursor to use next, or cursorTooOld when
// the cursor lies outside the retained window.
struct RequestEventPage {
  enum class Kind { events, cursorTooOld };

  Kind kind = Kind::events;
  std::int64_t cursor = 0;
  std::vector<SequencedRequestEvent> events;

  static RequestEventPage page(std::int64_t cursor, std::vector<SequencedRequestEvent> events) {
    return RequestEventPage{Kind::events, cursor, std::move(events)};
  }
  static RequestEventPage cursorTooOld() { return RequestEventPage{Kind::cursorTooOld, 0, {}}; }
  bool isCursorTooOld() const noexcept { return kind == Kind::cursorTooOld; }

  bool operator==(const RequestEventPage&) const = default;
};

}  // namespace velmo
