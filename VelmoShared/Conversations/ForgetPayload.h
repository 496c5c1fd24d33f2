#pragma once
// What the phone seals for the Mac when it asks, through the cloud, for one conversation to be
// forgotten: a reply record under the slot "cnvforget". The bridge opens it, checks it and asks
// the hub to forget the conversation.

#include "VelmoShared/Sealing/Sealed.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

struct ForgetPayload {
  static constexpr std::string_view requestSlot = "cnvforget";
  // The oldest request a receiver accepts.
  static constexpr std::chrono::seconds maxAge{604800};

  ForgetPayload(std::string agent, std::string sessionID, std::int64_t ts, std::string rid);

  std::string kind = std::string(requestSlot);
  std::string agent;
  std::string sessionID;
  std::int64_t ts = 0;  // Unix seconds, the floor of the phone's clock
  std::string rid;      // also the last piece of its record name

  // A readable agent and a valid session id.
  bool isWellFormed() const;

  // Throws Sealed::SealedError.
  Sealed::Bytes seal(std::string_view macID, Sealed::ByteView key) const;
  // The box's own errors as they are; `malformed` for JSON that is not a forget payload. The
  // time, the rid and the form are the receiver's to check.
  static ForgetPayload open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key);

  nlohmann::json toJSON() const;
  // Every key required; the kind is read as it stands.
  static ForgetPayload fromJSON(const nlohmann::json& value);
  bool operator==(const ForgetPayload&) const = default;
};

}  // namespace velmo
