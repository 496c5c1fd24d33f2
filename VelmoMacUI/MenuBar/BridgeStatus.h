#pragma once
// What the cloud bridge last reported, read back from the lines it writes to its log: the
// bridge runs in the app's own process and tells the app nothing else. So the beginnings of
// those lines (see BridgeLog) are what this reads; a line it does not know keeps the status.

#include "VelmoShared/Coding/VelmoJSON.h"

#include <array>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

struct BridgeStatus {
  // The bridge reached the hub or finished a sync or reply pass; when the app read that line.
  struct Synced {
    Date at;
    bool operator==(const Synced&) const = default;
  };
  // A store or reply call failed: the error as the bridge wrote it ("CKErrorDomain 9").
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct Starting {
    bool operator==(const Starting&) const = default;
  };
  // The bridge cannot reach the hub or lost its event stream.
  struct WaitingForHub {
    bool operator==(const WaitingForHub&) const = default;
  };

  std::variant<Synced, Failed, Starting, WaitingForHub> value = Starting{};

  static BridgeStatus synced(Date at) { return {Synced{at}}; }
  static BridgeStatus failed(std::string text) { return {Failed{std::move(text)}}; }
  static BridgeStatus starting() { return {Starting{}}; }
  static BridgeStatus waitingForHub() { return {WaitingForHub{}}; }

  static constexpr std::array<std::string_view, 5> failurePrefixes = {
      "store list failed: ", "store save failed: ", "store delete failed: ", "reply read failed: ",
      "reply delete failed: "};

  // The status after one log message (without the log file's time stamp), read at `at`.
  BridgeStatus after(std::string_view logLine, Date at) const;
  // The one line the panel shows, in the app's language.
  std::string text() const;
  bool isHealthy() const noexcept { return std::holds_alternative<Synced>(value); }

  bool operator==(const BridgeStatus&) const = default;
};

}  // namespace velmo
