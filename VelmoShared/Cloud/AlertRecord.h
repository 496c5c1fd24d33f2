#pragma once
// One record of the cloud zone, ready to save: its name, every field to write, and the key ids
// of the phones that its sealed field was made for. Builders give nothing rather than fail.

#include "VelmoShared/Sealing/SealingKey.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

class Conversation;
struct StartCapabilities;
struct VelmoRequest;

// The value of one record field. Equal when of the same case with equal payloads.
class AlertFieldValue {
 public:
  using Bytes = std::vector<std::uint8_t>;

  static AlertFieldValue string(std::string text) {
    return AlertFieldValue(Value(std::in_place_index<0>, std::move(text)));
  }
  static AlertFieldValue date(Date date) { return AlertFieldValue(Value(std::in_place_index<1>, date)); }
  static AlertFieldValue bytes(Bytes data) { return AlertFieldValue(Value(std::in_place_index<2>, std::move(data))); }

  // The payload of that case; nullptr for a value of another case.
  const std::string* asString() const noexcept { return std::get_if<0>(&value_); }
  const Date* asDate() const noexcept { return std::get_if<1>(&value_); }
  const Bytes* asBytes() const noexcept { return std::get_if<2>(&value_); }

  bool operator==(const AlertFieldValue&) const = default;

 private:
  using Value = std::variant<std::string, Date, Bytes>;
  explicit AlertFieldValue(Value value) : value_(std::move(value)) {}

  Value value_;
};

std::ostream& operator<<(std::ostream& out, const AlertFieldValue& value);

class AlertRecord {
 public:
  using Fields = std::map<std::string, AlertFieldValue, std::less<>>;

  AlertRecord(std::string name, Fields fields, std::set<std::string> keyIDs)
      : name_(std::move(name)), fields_(std::move(fields)), keyIDs_(std::move(keyIDs)) {}

  // A pending request other than a notice, with a valid id.
  static bool isPublishable(const VelmoRequest& request);
  // A test request goes only to its target phone (to none without a target); every other
  // request to all keys, in their order.
  static std::vector<SealingKey> sealingKeys(const VelmoRequest& request, std::span<const SealingKey> keys);
  // The request's record sealed for its keys; nothing when it is not pending, is a notice, is a
  // test without its target's key, has no valid name, or the sealing fails.
  static std::optional<AlertRecord> make(const VelmoRequest& request, std::span<const SealingKey> keys,
                                         std::string_view macID);

  // The conversation's records, sealed for every key with their kind as purpose: its newest
  // messages ("msg."), the same copy as delivery status ("mst.") and its snapshot ("cnv.").
  // Nothing for an agent whose conversations are not readable, a copy without messages, an
  // invalid Mac id or a sealing failure. Built with the conversation schemas.
  static std::optional<AlertRecord> conversation(const Conversation& conversation, std::span<const SealingKey> keys,
                                                 std::string_view macID);
  static std::optional<AlertRecord> status(const Conversation& conversation, std::span<const SealingKey> keys,
                                           std::string_view macID);
  static std::optional<AlertRecord> snapshot(const Conversation& conversation, std::span<const SealingKey> keys,
                                             std::string_view macID);

  // The Mac's start capabilities sealed for every key, with its readable "kind" and "createdAt"
  // (when the options were read). Nothing without keys, for an invalid Mac id or a sealing
  // failure. Built with StartCapsSchema.
  static std::optional<AlertRecord> startCapabilities(const StartCapabilities& capabilities,
                                                      std::span<const SealingKey> keys);

  const std::string& name() const noexcept { return name_; }
  const Fields& fields() const noexcept { return fields_; }
  const std::set<std::string>& keyIDs() const noexcept { return keyIDs_; }

  bool operator==(const AlertRecord&) const = default;

 private:
  std::string name_;
  Fields fields_;
  std::set<std::string> keyIDs_;
};

namespace AlertRecordFields {

// The readable fields of a request's record; nothing for a notice.
std::optional<AlertRecord::Fields> fields(const VelmoRequest& request);

}  // namespace AlertRecordFields

}  // namespace velmo
