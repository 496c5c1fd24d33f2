#pragma once
// The last test notification sent to one paired phone, and the two rules by which the test
// requests the model sees move it. A phone without an entry reads as idle.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace velmo {

struct PhoneTestState {
  // The test request is pending at the hub since `sentAt`; the phone has until `expiresAt`.
  struct Waiting {
    std::string id;
    Date sentAt;
    Date expiresAt;
    bool operator==(const Waiting&) const = default;
  };
  // The phone acknowledged it: when the Mac learned of it, and over which channel.
  struct Received {
    Date at;
    std::optional<VelmoAnswer::Channel> via;
    bool operator==(const Received&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  struct Sending {
    bool operator==(const Sending&) const = default;
  };
  struct NoAnswer {
    bool operator==(const NoAnswer&) const = default;
  };
  struct NotSent {
    bool operator==(const NotSent&) const = default;
  };

  std::variant<Waiting, Received, Idle, Sending, NoAnswer, NotSent> value = Idle{};

  static PhoneTestState waiting(std::string id, Date sentAt, Date expiresAt) {
    return {Waiting{std::move(id), sentAt, expiresAt}};
  }
  static PhoneTestState received(Date at, std::optional<VelmoAnswer::Channel> via) { return {Received{at, via}}; }
  static PhoneTestState idle() { return {Idle{}}; }
  static PhoneTestState sending() { return {Sending{}}; }
  static PhoneTestState noAnswer() { return {NoAnswer{}}; }
  static PhoneTestState notSent() { return {NotSent{}}; }

  // A test without an expiry of its own has this long from its creation.
  static constexpr std::chrono::seconds defaultLifetime{600};

  bool isBusy() const noexcept {
    return std::holds_alternative<Waiting>(value) || std::holds_alternative<Sending>(value);
  }

  using Entries = std::map<std::string, PhoneTestState>;  // by the phone's key id
  // The test-pending rule, for a pending test request: its phone waits for it. False when the
  // entries stay as they were.
  static bool notePending(Entries& entries, const VelmoRequest& request);
  // The test-settled rule, for a test request no longer pending, at `now`: received for an ack,
  // otherwise no answer; only the phone's latest test counts.
  static bool noteSettled(Entries& entries, const VelmoRequest& request, Date now);

  bool operator==(const PhoneTestState&) const = default;
};

}  // namespace velmo
