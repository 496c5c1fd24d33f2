#pragma once
// What the phone seals for the Mac when it asks, through the cloud, for an agent to be started:
// a reply record under the slot "cnvstart", bound by its associated data to the pairing key, the
// Mac and that slot. The bridge opens it and hands the start to the hub's start route, whose
// starter checks it again.

#include "VelmoShared/Sealing/Sealed.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

struct StartPayload {
  static constexpr std::string_view requestSlot = "cnvstart";

  StartPayload(std::string agent, std::string folder, std::string prompt, std::int64_t ts, std::string rid);

  std::string kind = std::string(requestSlot);
  std::string agent;
  std::string folder;
  std::string prompt;   // as typed, not trimmed
  std::int64_t ts = 0;  // Unix seconds, the floor of the phone's clock
  std::string rid;      // also the last piece of its record name

  // A startable agent, a plausible folder and a prompt that survives cleaning.
  bool isWellFormed() const;

  // Throws Sealed::SealedError.
  Sealed::Bytes seal(std::string_view macID, Sealed::ByteView key) const;
  // The box's own errors as they are; `malformed` for JSON that is not a start payload. The
  // time, the rid and the form are the reader's to check.
  static StartPayload open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key);

  nlohmann::json toJSON() const;
  // Every key required; the kind is read as it stands.
  static StartPayload fromJSON(const nlohmann::json& value);
  bool operator==(const StartPayload&) const = default;
};

}  // namespace velmo
