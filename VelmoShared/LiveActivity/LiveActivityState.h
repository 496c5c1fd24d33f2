#pragma once
// The content of the phone's lock-screen live activity: up to three agent sessions, how many
// asks wait, the Mac's name when every row comes from one Mac, the one permission that may be
// answered from the lock screen, and its deadline. The phone decodes its JSON form with its
// own copy of this type, so that form is a contract; the push engine compares states to
// decide whether a phone needs an update, so equality is exact, down to every date.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct LiveActivityState {
  struct Session {
    // What the session is doing: working, waiting for the user (with the kind of request it
    // waits on) or done.
    class Phase {
     public:
      enum class Case { working, waitingForYou, done };

      static Phase working() noexcept { return Phase(Case::working, VelmoRequest::Kind::permission); }
      static Phase waitingForYou(VelmoRequest::Kind kind) noexcept { return Phase(Case::waitingForYou, kind); }
      static Phase done() noexcept { return Phase(Case::done, VelmoRequest::Kind::permission); }

      Case kind() const noexcept { return case_; }
      // The waiting request's kind; absent for the other cases.
      std::optional<VelmoRequest::Kind> waitingOn() const noexcept;

      // {"working":{}}, {"waitingForYou":{"_0":"question"}}, {"done":{}}
      nlohmann::json toJSON() const;
      // Exactly one member named after a case ("Invalid number of keys found, expected one."
      // otherwise); members of other names are ignored.
      static Phase fromJSON(const nlohmann::json& value);

      bool operator==(const Phase& other) const noexcept {
        return case_ == other.case_ && (case_ != Case::waitingForYou || kind_ == other.kind_);
      }

     private:
      Phase(Case c, VelmoRequest::Kind kind) noexcept : case_(c), kind_(kind) {}
      Case case_;
      VelmoRequest::Kind kind_;
    };

    std::string agent;
    std::string title;
    Phase phase = Phase::working();
    Date since;
    std::optional<LiveAsk> ask;

    Session withoutAsk() const;

    nlohmann::json toJSON() const;
    static Session fromJSON(const nlohmann::json& value);
    bool operator==(const Session&) const = default;
  };

  struct Decision {
    std::string macID;
    std::string requestID;
    std::string agent;
    std::string tool;
    bool reviewOnly = false;  // may be allowed only in the app, not from the lock screen

    nlohmann::json toJSON() const;
    // "reviewOnly" missing or null reads as false.
    static Decision fromJSON(const nlohmann::json& value);
    bool operator==(const Decision&) const = default;
  };

  std::vector<Session> sessions;
  std::int64_t pendingCount = 0;
  std::optional<std::string> macName;
  std::optional<Decision> decision;
  std::optional<Date> deadline;

  // The same state with no session's ask.
  LiveActivityState withoutAsks() const;
  // With exactly one ask pending: the ask of the first waiting session, if it has one.
  std::optional<LiveAsk> leadAsk() const;

  // Dates as seconds since 2001 (ContentStateDate); absent optionals are left out.
  nlohmann::json toJSON() const;
  // Strict: "sessions" and "pendingCount" are required; a missing or mistyped required member
  // anywhere fails the whole state (DecodeError).
  static LiveActivityState fromJSON(const nlohmann::json& value);

  bool operator==(const LiveActivityState&) const = default;
};

template <>
struct RawValues<LiveActivityState::Session::Phase::Case> {
  using Case = LiveActivityState::Session::Phase::Case;
  static constexpr std::pair<Case, std::string_view> table[] = {
      {Case::working, "working"},
      {Case::waitingForYou, "waitingForYou"},
      {Case::done, "done"},
  };
};

}  // namespace velmo

template <>
struct std::hash<velmo::LiveActivityState::Session> {
  std::size_t operator()(const velmo::LiveActivityState::Session& session) const noexcept;
};

template <>
struct std::hash<velmo::LiveActivityState::Decision> {
  std::size_t operator()(const velmo::LiveActivityState::Decision& decision) const noexcept;
};

template <>
struct std::hash<velmo::LiveActivityState> {
  std::size_t operator()(const velmo::LiveActivityState& state) const noexcept;
};
