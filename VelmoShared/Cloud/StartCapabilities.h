#pragma once
// What a Mac publishes for the phone through the cloud so that the phone offers remote start
// only where it works: its start options, trimmed to their published form and sealed once for
// every paired phone. The phone opens its own entry and checks that the content belongs to the
// Mac that the record's name says.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Sealing/SealingKey.h"
#include "VelmoShared/Start/StartOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct StartCapabilities {
  static constexpr std::string_view kindName = "startcaps";
  // The longest coming-later entry published, in bytes of UTF-8.
  static constexpr std::size_t maxComingLaterBytes = 32;

  // The options in their published form; the Mac id is not checked here.
  StartCapabilities(std::string macID, const StartOptions& options, Date checkedAt);

  std::string kind = std::string(kindName);
  std::string macID;
  StartOptions options;
  Date checkedAt;  // when the Mac read the options

  // Agents that can be started (repeats kept), coming-later entries of at most 32 bytes, and,
  // when enabled, the first 30 plausible folders without their last use; no folders otherwise.
  static StartOptions published(const StartOptions& options);

  nlohmann::json toJSON() const;
  // Every key required; read as it stands, the options too.
  static StartCapabilities fromJSON(const nlohmann::json& value);
  bool operator==(const StartCapabilities&) const = default;

 private:
  StartCapabilities() = default;
};

struct SealedStartCapabilities {
  // One entry per key id in ascending order, each box bound to its key, the Mac and the Mac's
  // slot. Throws Sealed::SealedError; "[]" for no keys.
  static Sealed::Bytes seal(const StartCapabilities& capabilities, std::span<const SealingKey> keys);
  // The capabilities in this key's entry, the options in published form again. `malformed` also
  // when they name another kind or another Mac than `macID`.
  static StartCapabilities open(Sealed::ByteView sealed, std::string_view macID, Sealed::ByteView key);
  // "velmo-v1|startcaps|" + key id + "|" + Mac id + "|" + slot
  static Sealed::Bytes aad(std::string_view keyID, std::string_view macID);
};

}  // namespace velmo
