#pragma once
// Names of the reply records that the phone writes into the cloud zone: the answer to a
// request, or a phone command under a fixed word in the request-id slot.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

struct ReplySchema {
  static constexpr std::string_view recordType = "VelmoReply";
  static constexpr std::string_view namePrefix = "ans.";
  static constexpr std::size_t ridLength = 32;

  struct Field {
    static constexpr std::string_view keyID = "keyID";
    static constexpr std::string_view sealed = "sealed";

    static const std::set<std::string_view>& all();
  };

  struct Name {
    std::string macID;
    std::string requestID;
    std::string rid;
    bool operator==(const Name&) const = default;
  };

  // A random version-4 UUID in lower case without its dashes: 32 hex digits.
  static std::string makeRID();
  // Exactly 32 bytes, each "0"-"9" or "a"-"f".
  static bool isValidRID(std::string_view rid) noexcept;
  // "ans." + Mac id + "." + request id + "." + rid; nothing when any of the three is invalid.
  static std::optional<std::string> recordName(std::string_view macID, std::string_view requestID,
                                               std::string_view rid);
  // Only current names parse; a legacy name gives nothing.
  static std::optional<Name> parse(std::string_view name);
  // "ans." + Mac id + ".", the start of every current reply name of one Mac. Unchecked.
  static std::string prefix(std::string_view macID);
  // An old name "ans." + request id + "." + rid, without a Mac id.
  static bool isLegacy(std::string_view name);
};

}  // namespace velmo
