#pragma once
// The hub's door for paired phones on the local network. For each sealed request it checks, in
// order, the key header, the pairing, the size, the seal, the clock skew of the time stamp and
// the replay memory; notes the phone as seen; has the operation performed; and seals the answer.
// Every failure before the operation is one and the same refusal, so a stranger learns nothing
// about which check failed. Belongs to the hub's loop, like the stores it uses.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Remote/RemoteOperations.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo {

class PhonePresence;
class RequestStore;

class RemoteGate {
 public:
  // The largest body accepted at all, and the listener's body limit.
  static constexpr std::size_t maxImageBodyBytes = 9'437'184;
  // The largest body accepted unless the request is a send that carries images.
  static constexpr std::size_t maxBodyBytes = 65'536;
  static constexpr std::chrono::seconds maxClockSkew{90};
  // How long an admitted key id and rid pair is remembered.
  static constexpr std::chrono::seconds replayWindow{180};
  static constexpr std::int64_t maxPollWaitSeconds = RemoteOperations::maxPollWaitSeconds;

  struct Reply {
    int status = 404;
    Sealed::Bytes body;

    // The one refusal: 404 with an empty body.
    static Reply refused() { return Reply{}; }
    bool operator==(const Reply&) const = default;
  };

  // The pairing key of a key id, if that phone is paired.
  using KeyLookup = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view keyID)>;

  // `presence`, when given, learns of every admitted request. The store, the clock, the presence
  // and the services must outlive the gate.
  RemoteGate(RequestStore& store, KeyLookup keyForID, std::string macName, std::optional<std::string> macID,
             std::string version, Clock& clock, PhonePresence* presence, std::function<RelaySettings()> relay,
             RemoteServices services = {});

  // The first checks, which need no body: a well-formed key id of a paired phone whose stored key
  // really has that id. The listener asks this before it reads a body.
  bool knowsKey(std::string_view keyID) const;

  // The answer to one request. Never throws. The body must stay alive until the call completes.
  boost::asio::awaitable<Reply> handle(std::optional<std::string> keyID, Sealed::ByteView body);

 private:
  std::optional<std::vector<std::uint8_t>> keyOf(std::string_view keyID) const;
  // Steps without a suspension, so two bodies with one replay key cannot both pass.
  std::optional<RemoteRequest> admit(const std::string& keyID, const std::vector<std::uint8_t>& key,
                                     Sealed::ByteView body, Date& instant);

  KeyLookup keyForID_;
  Clock& clock_;
  PhonePresence* presence_;
  RemoteOperations operations_;
  // key id + "|" + rid -> when that request was admitted
  std::unordered_map<std::string, Date> seen_;
};

}  // namespace velmo
