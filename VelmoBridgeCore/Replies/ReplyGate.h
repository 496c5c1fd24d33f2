#pragma once
// Every Mac on the same cloud account reads every reply record that a phone leaves there, so
// each record is judged before anything is done with it: is it addressed to this Mac, sealed
// with one of its pairing keys, fresh, not seen before, and is its content acceptable? The
// judgement is one Decision. It does no I/O, writes no log and never throws; its one effect is
// on the replay memory that the caller owns and passes in.

#include "VelmoShared/Cloud/SendPayload.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Start/StartPayload.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

class ReplyRecord;

struct ReplyGate {
  // The largest difference, either way, between a payload's time and now.
  static constexpr std::chrono::seconds maxClockSkew{180};
  // How many replay keys the bridge keeps.
  static constexpr std::size_t replayMemory = 500;

  // Why a record that is this Mac's cannot be used; the raw values name it in the bridge log.
  enum class DropReason {
    malformedName,
    unknownKey,
    undecryptable,
    idMismatch,
    stale,
    replayed,
    invalidAnswer,
    legacy,
  };

  struct Decision {
    // Answer the pending request `id`.
    struct Apply {
      std::string id;
      VelmoAnswer answer;
      bool operator==(const Apply&) const = default;
    };
    // A message typed on the phone, for the image assembly.
    struct Send {
      SendPayload payload;
      bool operator==(const Send&) const = default;
    };
    // One image chunk, for the image assembly.
    struct Part {
      ImagePart part;
      bool operator==(const Part&) const = default;
    };
    // The phone's live-activity tokens for the pairing key `keyID`.
    struct Tokens {
      std::string keyID;
      LiveTokens tokens;
      bool operator==(const Tokens&) const = default;
    };
    struct Forget {
      std::string agent;
      std::string sessionID;
      bool operator==(const Forget&) const = default;
    };
    struct Start {
      StartPayload payload;
      bool operator==(const Start&) const = default;
    };
    // This Mac's record, but unusable: deleted and counted under its reason.
    struct Drop {
      DropReason reason;
      bool operator==(const Drop&) const = default;
    };
    // Addressed to another Mac: left where it is.
    struct NotMine {
      bool operator==(const NotMine&) const = default;
    };

    std::variant<Apply, Send, Part, Tokens, Forget, Start, Drop, NotMine> value;

    static Decision apply(std::string id, VelmoAnswer answer) { return {Apply{std::move(id), std::move(answer)}}; }
    static Decision send(SendPayload payload) { return {Send{std::move(payload)}}; }
    static Decision part(ImagePart part) { return {Part{std::move(part)}}; }
    static Decision liveTokens(std::string keyID, LiveTokens tokens) {
      return {Tokens{std::move(keyID), std::move(tokens)}};
    }
    static Decision forget(std::string agent, std::string sessionID) {
      return {Forget{std::move(agent), std::move(sessionID)}};
    }
    static Decision start(StartPayload payload) { return {Start{std::move(payload)}}; }
    static Decision drop(DropReason reason) { return {Drop{reason}}; }
    static Decision notMine() { return {NotMine{}}; }

    template <typename T>
    const T* as() const noexcept {
      return std::get_if<T>(&value);
    }
    // The reason of a drop; nothing for every other decision.
    std::optional<DropReason> dropReason() const noexcept;

    // "apply(id)", "send(rid)", "drop(replay)", …, for test failures and logs.
    std::string description() const;

    bool operator==(const Decision&) const = default;
  };

  // A first-in, first-out window over the last `capacity` distinct replay keys.
  class Seen {
   public:
    // A capacity below 1 counts as 1.
    explicit Seen(std::size_t capacity);

    std::size_t capacity() const noexcept { return capacity_; }
    std::size_t count() const noexcept { return order_.size(); }
    bool contains(std::string_view key) const;
    // A key already held keeps its first place; a new one pushes out the oldest of a full window.
    void insert(std::string key);

    // The keys, oldest first.
    const std::deque<std::string>& order() const noexcept { return order_; }

    bool operator==(const Seen&) const = default;

   private:
    std::size_t capacity_;
    std::deque<std::string> order_;
    std::set<std::string, std::less<>> members_;
  };

  // The pairing key stored under a key id, if any.
  using KeyLookup = std::function<std::optional<Sealed::Bytes>(std::string_view keyID)>;
  // The pending request of that id as the caller knows it, if any.
  using RequestLookup = std::function<std::optional<VelmoRequest>(std::string_view requestID)>;

  // Judges one reply record. `keyForID` is asked at most once, and only for a well-formed key
  // id; `request` at most once, and only for an answer that is well formed by itself.
  static Decision evaluate(std::string_view name, const std::optional<std::string>& keyID,
                           const std::optional<Sealed::Bytes>& sealed, std::string_view macID,
                           const KeyLookup& keyForID, Date now, Seen& seen, const RequestLookup& request);
  static Decision evaluate(const ReplyRecord& record, std::string_view macID, const KeyLookup& keyForID, Date now,
                           Seen& seen, const RequestLookup& request);
};

void PrintTo(const ReplyGate::Decision& decision, std::ostream* out);

template <>
struct RawValues<ReplyGate::DropReason> {
  static constexpr std::pair<ReplyGate::DropReason, std::string_view> table[] = {
      {ReplyGate::DropReason::malformedName, "name"},
      {ReplyGate::DropReason::unknownKey, "key"},
      {ReplyGate::DropReason::undecryptable, "sealed"},
      {ReplyGate::DropReason::idMismatch, "id"},
      {ReplyGate::DropReason::stale, "time"},
      {ReplyGate::DropReason::replayed, "replay"},
      {ReplyGate::DropReason::invalidAnswer, "answer"},
      {ReplyGate::DropReason::legacy, "legacy"},
  };
};

}  // namespace velmo
