#pragma once
// What the phone seals for the Mac when the user sends a message into an agent session: the
// message itself under the slot "msgsend", and each image in chunks of at most 600,000 bytes
// under "msgpart", each chunk its own reply record. The message lists the parts of every image
// with its size and digest, so the reader can join and check them.

#include "VelmoShared/Sealing/Sealed.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// One image of a message, as the message describes it.
struct ImageManifest {
  std::vector<std::string> parts;  // the request ids of its parts, in the order of their bytes
  std::int64_t bytes = 0;
  std::string sha256;  // lower-case hex of the whole image

  // The lower-case hexadecimal SHA-256 of the image.
  static std::string digest(Sealed::ByteView image);
  // A size of 1 to 1,572,864 bytes, one distinct valid part id per 600,000 bytes begun, and a
  // digest of 64 lower-case hex digits.
  bool isWellFormed() const;

  nlohmann::json toJSON() const;
  static ImageManifest fromJSON(const nlohmann::json& value);
  bool operator==(const ImageManifest&) const = default;
};

struct SendPayload {
  static constexpr std::string_view requestSlot = "msgsend";

  // An empty image list is kept as none.
  SendPayload(std::string agent, std::string sessionID, std::string text, std::int64_t ts, std::string rid,
              std::vector<ImageManifest> images = {});

  std::string kind = "send";
  std::string agent;
  std::string sessionID;
  std::string text;
  std::int64_t ts = 0;  // Unix seconds
  std::string rid;      // also the last piece of its record name
  std::optional<std::vector<ImageManifest>> images;

  // Sealed under the writer's pairing key for this Mac. Throws Sealed::SealedError.
  Sealed::Bytes seal(std::string_view macID, Sealed::ByteView key) const;
  // The box's own errors as they are; `malformed` for JSON that is not a send payload.
  static SendPayload open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key);

  nlohmann::json toJSON() const;
  // Every key but "images" required; the kind is read as it stands.
  static SendPayload fromJSON(const nlohmann::json& value);
  bool operator==(const SendPayload&) const = default;
};

// One chunk of one image.
struct ImagePart {
  static constexpr std::string_view requestSlot = "msgpart";
  static constexpr std::size_t chunkBytes = 600'000;

  ImagePart(std::string rid, std::string message, std::int64_t ts, Sealed::Bytes data);

  std::string kind = "part";
  std::string rid;      // this part's own request id
  std::string message;  // the rid of its send payload
  std::int64_t ts = 0;  // the send payload's
  Sealed::Bytes data;   // in JSON standard base64

  Sealed::Bytes seal(std::string_view macID, Sealed::ByteView key) const;
  static ImagePart open(Sealed::ByteView box, std::string_view macID, Sealed::ByteView key);

  nlohmann::json toJSON() const;
  static ImagePart fromJSON(const nlohmann::json& value);
  bool operator==(const ImagePart&) const = default;
};

}  // namespace velmo
