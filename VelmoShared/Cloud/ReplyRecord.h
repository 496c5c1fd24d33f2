#pragma once
// One reply record of the cloud zone, as the phone writes it and the bridge reads it back.
// Either payload field may be missing from a record read from the cloud; the reader decides.

#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct VelmoAnswer;
struct LiveTokens;

class ReplyRecord {
 public:
  ReplyRecord(std::string name, std::optional<std::string> keyID, std::optional<Sealed::Bytes> sealed)
      : name_(std::move(name)), keyID_(std::move(keyID)), sealed_(std::move(sealed)) {}

  // The phone's sealed answer to a request; nothing for a key that is not 32 bytes, an invalid
  // Mac id, request id or reply id, or a sealing failure. The reply id stands both in the name
  // and in the sealed payload.
  static std::optional<ReplyRecord> make(std::string_view macID, std::string_view requestID, const VelmoAnswer& answer,
                                         Sealed::ByteView key, Date now, std::string_view rid);

  // The phone's records of one message: the parts of every image in order, then the send record
  // named by `rid`. Nothing, never part of the list, for a key that is not 32 bytes, images
  // that the attachment rules refuse, an invalid Mac id or rid, or a sealing failure.
  static std::optional<std::vector<ReplyRecord>> makeSendRecords(std::string_view macID, std::string_view agent,
                                                                 std::string_view sessionID, std::string_view text,
                                                                 std::span<const Sealed::Bytes> images,
                                                                 Sealed::ByteView key, Date now, std::string_view rid);
  // The send record of a message without images.
  static std::optional<ReplyRecord> makeSend(std::string_view macID, std::string_view agent,
                                             std::string_view sessionID, std::string_view text, Sealed::ByteView key,
                                             Date now, std::string_view rid);

  // The phone's live-activity tokens for this Mac under the slot "livetok"; nothing for a key
  // that is not 32 bytes, tokens that are not well formed, an invalid Mac id or rid, or a
  // sealing failure.
  static std::optional<ReplyRecord> makeLiveTokens(std::string_view macID, const LiveTokens& tokens,
                                                   Sealed::ByteView key, Date now, std::string_view rid);
  // The phone's sealed request to start an agent, its prompt sealed as typed. Nothing for a key
  // that is not 32 bytes, an agent that cannot be started, an implausible folder, a prompt that
  // does not survive cleaning, an invalid Mac id or reply id, or a sealing failure.
  static std::optional<ReplyRecord> makeStart(std::string_view macID, std::string_view agent, std::string_view folder,
                                              std::string_view prompt, Sealed::ByteView key, Date now,
                                              std::string_view rid);
  // The phone's sealed request to forget a conversation. Nothing for a key that is not 32 bytes,
  // an agent whose conversations are not kept, an invalid session id, Mac id or reply id, or a
  // sealing failure.
  static std::optional<ReplyRecord> makeForget(std::string_view macID, std::string_view agent,
                                               std::string_view sessionID, Sealed::ByteView key, Date now,
                                               std::string_view rid);

  const std::string& name() const noexcept { return name_; }
  const std::optional<std::string>& keyID() const noexcept { return keyID_; }
  const std::optional<Sealed::Bytes>& sealed() const noexcept { return sealed_; }

  // "keyID" and "sealed", each only when present.
  AlertRecord::Fields fields() const;

  bool operator==(const ReplyRecord&) const = default;

 private:
  std::string name_;
  std::optional<std::string> keyID_;
  std::optional<Sealed::Bytes> sealed_;
};

}  // namespace velmo
