#pragma once
// The phone's sealed answer to one request, carried through the cloud. Other payloads that
// travel the same way reuse the reply purpose with a fixed word of theirs as request id.

#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct ReplyPayload {
  std::string id;  // the request answered
  VelmoAnswer answer;
  std::int64_t ts = 0;  // Unix seconds, set by the writer
  std::string rid;      // the writer's random reply id

  nlohmann::json toJSON() const;
  // All four keys required.
  static ReplyPayload fromJSON(const nlohmann::json& value);

  bool operator==(const ReplyPayload&) const = default;
};

struct SealedReply {
  // The associated data names `aadRequestID` when given, else the payload's own id.
  static Sealed::Bytes seal(const ReplyPayload& payload, std::string_view macID, Sealed::ByteView key,
                            std::optional<std::string_view> aadRequestID = std::nullopt);
  // The associated data binds the box to `requestID`; the payload's id is not compared again.
  static ReplyPayload open(Sealed::ByteView box, std::string_view macID, std::string_view requestID,
                           Sealed::ByteView key);
  // "velmo-v1|reply|" + key id + "|" + Mac id + "|" + request id
  static Sealed::Bytes aad(std::string_view keyID, std::string_view macID, std::string_view requestID);
};

}  // namespace velmo
