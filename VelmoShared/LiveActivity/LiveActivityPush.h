#pragma once
// One live-activity push as it leaves the hub, its kind, and what became of it. Every
// transport takes pushes and answers with a result of this one classification.

#include "VelmoShared/Coding/RawValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class LiveActivityPushKind;

struct LiveActivityPush {
  // What the push does to the live activity; the raw value is its name in log lines.
  enum class Event { start, update, end };

  Event event = Event::update;
  std::string deviceToken;            // the activity's push token, lower-case hex
  int priority = 5;                   // the APNs priority, 5 or 10
  std::vector<std::uint8_t> payload;  // the JSON body

  LiveActivityPush(Event event, std::string deviceToken, int priority, std::vector<std::uint8_t> payload)
      : event(event), deviceToken(std::move(deviceToken)), priority(priority), payload(std::move(payload)) {}
  // Event and priority from the kind.
  LiveActivityPush(const LiveActivityPushKind& kind, std::string deviceToken, std::vector<std::uint8_t> payload);

  // An update is urgent when its priority is above 9.
  LiveActivityPushKind kind() const;

  bool operator==(const LiveActivityPush&) const = default;
};

class LiveActivityPushKind {
 public:
  static LiveActivityPushKind update(bool urgent) noexcept { return {LiveActivityPush::Event::update, urgent}; }
  static LiveActivityPushKind start() noexcept { return {LiveActivityPush::Event::start, false}; }
  static LiveActivityPushKind end() noexcept { return {LiveActivityPush::Event::end, false}; }

  // Start and end ignore the priority; an update is urgent exactly above 9.
  LiveActivityPushKind(LiveActivityPush::Event event, int priority) noexcept
      : event_(event), urgent_(event == LiveActivityPush::Event::update && priority > 9) {}

  LiveActivityPush::Event event() const noexcept { return event_; }
  bool urgent() const noexcept { return urgent_; }
  // 10 for a start and an urgent update, 5 otherwise.
  int priority() const noexcept { return event_ == LiveActivityPush::Event::start || urgent_ ? 10 : 5; }

  bool operator==(const LiveActivityPushKind&) const = default;

 private:
  LiveActivityPushKind(LiveActivityPush::Event event, bool urgent) noexcept : event_(event), urgent_(urgent) {}

  LiveActivityPush::Event event_;
  bool urgent_;
};

class LiveActivityPushResult {
 public:
  enum class Case {
    sent,           // APNs took the push
    tokenGone,      // the device token is dead, malformed or not for this topic
    authFailed,     // APNs refused the provider token, key or topic, or signing failed
    throttled,      // 429 for any reason but too frequent token renewals
    failed,         // any other HTTP answer
    unreachable,    // no HTTP answer came
    notConfigured,  // a transport that cannot push
  };

  static LiveActivityPushResult sent() { return {Case::sent, 0, {}}; }
  static LiveActivityPushResult tokenGone(std::string reason) { return {Case::tokenGone, 0, std::move(reason)}; }
  static LiveActivityPushResult authFailed(std::string reason) { return {Case::authFailed, 0, std::move(reason)}; }
  static LiveActivityPushResult throttled() { return {Case::throttled, 0, {}}; }
  static LiveActivityPushResult failed(std::int64_t status, std::string reason) {
    return {Case::failed, status, std::move(reason)};
  }
  static LiveActivityPushResult unreachable(std::string error) { return {Case::unreachable, 0, std::move(error)}; }
  static LiveActivityPushResult notConfigured() { return {Case::notConfigured, 0, {}}; }

  Case kind() const noexcept { return case_; }
  // The HTTP status of `failed`; 0 for the other cases.
  std::int64_t status() const noexcept { return status_; }
  // The reason of `tokenGone`, `authFailed` and `failed`, the error of `unreachable`; empty
  // for the other cases.
  const std::string& text() const noexcept { return text_; }

  bool operator==(const LiveActivityPushResult&) const = default;

 private:
  LiveActivityPushResult(Case c, std::int64_t status, std::string text)
      : case_(c), status_(status), text_(std::move(text)) {}

  Case case_;
  std::int64_t status_;
  std::string text_;
};

template <>
struct RawValues<LiveActivityPush::Event> {
  static constexpr std::pair<LiveActivityPush::Event, std::string_view> table[] = {
      {LiveActivityPush::Event::start, "start"},
      {LiveActivityPush::Event::update, "update"},
      {LiveActivityPush::Event::end, "end"},
  };
};

}  // namespace velmo
