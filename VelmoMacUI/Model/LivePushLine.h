#pragma once
// The one-line state of the hub's live-activity pushes to the phone, for the settings' device
// section: read from the status file the hub keeps, else from whether push settings exist.

#include "VelmoCore/LiveActivity/LivePushStatus.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velmo {

struct LivePushLine {
  // Pushes are set up; when the last one went, when that is known.
  struct On {
    std::optional<Date> lastPushAt;
    bool operator==(const On&) const = default;
  };
  // The last push failed or the push settings cannot be used: why.
  struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
  };
  struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
  };

  std::variant<On, Error, NotConfigured> value = NotConfigured{};

  static LivePushLine on(std::optional<Date> lastPushAt = std::nullopt) { return {On{lastPushAt}}; }
  static LivePushLine error(std::string text) { return {Error{std::move(text)}}; }
  static LivePushLine notConfigured() { return {NotConfigured{}}; }

  // A status the hub wrote always wins over whether the settings file is there.
  static LivePushLine make(const std::optional<LivePushStatus>& status, bool configExists);
  // From "live-push.json" and "apns.json" in the hub's home folder.
  static LivePushLine read(const std::filesystem::path& home);

  bool isShown() const noexcept { return !std::holds_alternative<NotConfigured>(value); }

  bool operator==(const LivePushLine&) const = default;
};

}  // namespace velmo
