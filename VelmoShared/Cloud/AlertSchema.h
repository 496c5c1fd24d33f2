#pragma once
// Layout of the records in the user's private cloud zone that carry pending requests to the
// phone. The phone reads names and fields as they stand, so every text here is wire format.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

struct AlertSchema {
  // The container that the app and the phone app share, as the deployment configured it;
  // nothing when none is configured.
  static std::optional<std::string> containerIdentifier();

  static constexpr std::string_view zoneName = "velmo";
  static constexpr std::string_view recordType = "VelmoAlert";
  static constexpr std::string_view namePrefix = "req.";
  // Characters (grapheme clusters) kept of an agent name or a title in a readable field.
  static constexpr std::size_t maxLabelLength = 64;
  static constexpr std::size_t maxRequestIDLength = 32;

  struct Field {
    static constexpr std::string_view agent = "agent";
    static constexpr std::string_view kind = "kind";
    static constexpr std::string_view label = "label";
    static constexpr std::string_view createdAt = "createdAt";
    static constexpr std::string_view sealed = "sealed";

    // The fields stored readable, so that a notification can name the agent unopened.
    static const std::set<std::string_view>& clear();
    static const std::set<std::string_view>& all();
  };

  struct RequestName {
    std::string macID;
    std::string requestID;
    bool operator==(const RequestName&) const = default;
  };

  // 1 to 32 bytes, each "a"-"z" or "0"-"9"; so a valid id never holds the separator ".".
  static bool isValidRequestID(std::string_view id) noexcept;
  // "req." + Mac id + "." + request id; nothing when either is invalid.
  static std::optional<std::string> recordName(std::string_view macID, std::string_view requestID);
  // Only current request names parse; other kinds and legacy names give nothing.
  static std::optional<RequestName> parse(std::string_view recordName);
  // The request id of an old name "req." + request id, which carries no Mac id.
  static std::optional<std::string> legacyRequestID(std::string_view recordName);
};

}  // namespace velmo
