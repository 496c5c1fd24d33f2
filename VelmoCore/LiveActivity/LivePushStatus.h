#pragma once
// How live-activity pushing is doing, kept by the hub in "live-push.json" in the home folder
// for the menu-bar app to show. The hub never deletes the file, so the app may read the
// status of an earlier run while the hub is stopped.

#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class HomeWriter;

struct LivePushStatus {
  enum class State {
    on,             // the APNs key loaded, or the last push was accepted
    notConfigured,  // no "apns.json"
    invalid,        // "apns.json" or its key cannot be used
    error,          // the last push failed
  };

  static constexpr std::string_view fileName = "live-push.json";

  State state = State::notConfigured;
  std::optional<Date> lastPushAt;    // when APNs last accepted a push
  std::optional<std::string> lastError;  // why pushing is off, or why the last push failed
  std::int64_t phones = 0;           // pairing key ids with stored tokens

  static std::filesystem::path url(const std::filesystem::path& home);
  // Hands the file to the home writer, which writes it whole and owner-only; a failure is
  // ignored.
  void save(const std::filesystem::path& home, HomeWriter& writer) const;
  // Nothing when the file is missing or does not decode.
  static std::optional<LivePushStatus> load(const std::filesystem::path& home);

  nlohmann::json toJSON() const;
  // Strict: "state" (one of the four) and "phones" required, dates ISO-8601.
  static LivePushStatus fromJSON(const nlohmann::json& value);
  // The status a file's text holds, or nothing.
  static std::optional<LivePushStatus> decode(std::string_view text);

  bool operator==(const LivePushStatus&) const = default;
};

template <>
struct RawValues<LivePushStatus::State> {
  static constexpr std::pair<LivePushStatus::State, std::string_view> table[] = {
      {LivePushStatus::State::on, "on"},
      {LivePushStatus::State::notConfigured, "notConfigured"},
      {LivePushStatus::State::invalid, "invalid"},
      {LivePushStatus::State::error, "error"},
  };
};

}  // namespace velmo
