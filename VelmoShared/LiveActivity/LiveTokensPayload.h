#pragma once
// A phone's live-activity tokens as it leaves them in the cloud for the Mac: sealed like an
// answer, under the slot "livetok" in place of a request id.

#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

struct LiveTokensPayload {
  static constexpr std::string_view requestSlot = "livetok";

  LiveTokensPayload(LiveTokens tokens, std::int64_t ts, std::string rid)
      : tokens(std::move(tokens)), ts(ts), rid(std::move(rid)) {}

  std::string kind = "livetok";
  LiveTokens tokens;
  std::int64_t ts = 0;  // Unix seconds, when the record was made
  std::string rid;      // the rid of the reply record that carries it

  // Sealed under the phone's pairing key for this Mac. Throws Sealed::SealedError.
  Sealed::Bytes seal(std::string_view macID, Sealed::ByteView key) const;
  // The box's own errors as they are; `malformed` for JSON that is not a token payload. The
  // tokens are not checked here: the caller tests LiveTokens::isWellFormed before using them.
  static LiveTokensPayload open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key);

  nlohmann::json toJSON() const;
  // All four keys required; the kind is read as it stands.
  static LiveTokensPayload fromJSON(const nlohmann::json& value);

  bool operator==(const LiveTokensPayload&) const = default;
};

}  // namespace velmo
