/*
 * Turns one sealed body into one sealed reply. handle finds the pairing key, lets admit open and
 * judge the body, runs the operation and seals its result with the same key and the request's rid.
 * Calls share the replay memory seen_, which admit alone prunes and extends.
 */
#include "VelmoCore/Remote/RemoteGate.h"

#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Remote/RemoteRequest.h"

#include <cmath>
#include <exception>

namespace velmo {
namespace asio = boost::asio;

RemoteGate::RemoteGate(RequestStore& store, KeyLookup keyForID, std::string macName, std::optional<std::string> macID,
                       std::string version, Clock& clock, PhonePresence* presence,
                       std::function<RelaySettings()> relay, RemoteServices services)
    : keyForID_(std::move(keyForID)),
      clock_(clock),
      presence_(presence),
      operations_(store, std::move(macName), std::move(macID), std::move(version), std::move(relay),
                  std::move(services)) {}

std::optional<std::vector<std::uint8_t>> RemoteGate::keyOf(std::string_view keyID) const {
  // The format is tested first, so the lookup never gets a malformed id; without a lookup function
  // no key is known.
  if (!PairingLink::isKeyID(keyID) || !keyForID_) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> key = keyForID_(keyID);
  // The stored id is never trusted: the key must hash to it.
  if (!key || PairingLink::keyID(*key) != keyID) return std::nullopt;
  return key;
}

bool RemoteGate::knowsKey(std::string_view keyID) const { return keyOf(keyID).has_value(); }

std::optional<RemoteRequest> RemoteGate::admit(const std::string& keyID, const std::vector<std::uint8_t>& key,
                                               Sealed::ByteView body, Date& instant) {
  std::optional<RemoteRequest> request;
  try {
    request = Sealed::openRequest(body, key);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (request->rid.empty() || request->rid.size() > 64) return std::nullopt;
  // Only the opened request shows whether the larger limit applies: 65,536 bytes pass for any
  // operation, 65,537 only for a send with at least one image.
  if (body.size() > maxBodyBytes) {
    const bool sendsImages = request->op == "send" && request->args.images && !request->args.images->empty();
    if (!sendsImages) return std::nullopt;
  }

  instant = clock_.date();
  const double now = std::chrono::duration<double>(instant.time_since_epoch()).count();
  // Counts in both directions: a stamp of 1000 passes from 910 to 1090 and fails at 1090.5.
  if (std::fabs(now - static_cast<double>(request->ts)) > static_cast<double>(maxClockSkew.count())) {
    return std::nullopt;
  }

  // The skew test can pass one stamp over a span of 180 s, 90 before it to 90 after, so entries
  // must last that long. The strict comparison keeps one that is exactly 180 s old.
  std::erase_if(seen_, [&](const auto& entry) { return entry.second < instant - replayWindow; });
  std::string replayKey = keyID + "|" + request->rid;
  if (seen_.contains(replayKey)) return std::nullopt;
  // Stored before the operation runs, so a request that fails later has still used up its rid.
  seen_.emplace(std::move(replayKey), instant);
  return request;
}

asio::awaitable<RemoteGate::Reply> RemoteGate::handle(std::optional<std::string> keyID, Sealed::ByteView body) {
  if (!keyID || body.size() > maxImageBodyBytes) co_return Reply::refused();
  const std::optional<std::vector<std::uint8_t>> key = keyOf(*keyID);
  if (!key) co_return Reply::refused();
  Date instant;
  std::optional<RemoteRequest> request = admit(*keyID, *key, body, instant);
  if (!request) co_return Reply::refused();
  if (presence_) presence_->saw(*keyID, instant);

  // Copied out first, because the request is moved into perform and the seal needs the rid
  // afterwards.
  const std::string rid = request->rid;
  std::optional<std::string> response;
  try {
    response = co_await operations_.perform(std::move(*request), *keyID);
  } catch (const std::exception&) {
    // A service that failed, or a handler cancelled because its client went away.
    co_return Reply::refused();
  }
  if (!response) co_return Reply::refused();
  try {
    co_return Reply{200, Sealed::sealResponse(Sealed::utf8(*response), *key, rid)};
  } catch (const std::exception&) {
    co_return Reply::refused();
  }
}

}  // namespace velmo
