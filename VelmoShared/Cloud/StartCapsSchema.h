#pragma once
// The one start-capabilities record of each Mac in the cloud zone: "cap." + Mac id + "." + the
// Mac's slot, so every save replaces the Mac's previous record.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct StartCapsSchema {
  static constexpr std::string_view namePrefix = "cap.";
  static constexpr std::string_view kind = "startcaps";
  // The longest a publisher lets pass before it saves an unchanged record again.
  static constexpr std::chrono::seconds heartbeat{3600};

  // The session hash of agent "startcaps" and the Mac id as session: 24 lower-case hex digits.
  // The Mac id is not checked.
  static std::string slot(std::string_view macID);
  // 37 characters; nothing for an invalid Mac id.
  static std::optional<std::string> recordName(std::string_view macID);
  // The Mac id of a name of exactly two pieces after the prefix, a valid Mac id and its slot.
  static std::optional<std::string> parse(std::string_view recordName);
};

}  // namespace velmo
