// The updater's own files, which anything on disk may have damaged: the installed app's
// Info.json, updater-attempts.json, the HTTPS mirror's .last-check and the hub's hand-over
// marker. The first byte picks the file. Each reads without a crash, and what it reads is what
// the text holds.

#include "FuzzSupport.h"

#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/HubHandover.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoShared/Text/ASCII.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t file = input.byte() % 4;
  const std::string_view text = input.rest();
  if (file == 0) {
    const BundleInfo info = BundleInfo::decode(text);
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (info.build) {
      Fuzz::require(parsed.is_object() && parsed["CFBundleVersion"].is_string() &&
                        Text::integer<std::int64_t>(parsed["CFBundleVersion"].get<std::string>()) == info.build,
                    "a build comes only from a text that is wholly that integer");
    }
    if (!parsed.is_object()) Fuzz::require(info == BundleInfo{}, "anything but an object gives no field");
  } else if (file == 1) {
    const auto builds = UpdaterAttempts::decode(text);
    Fuzz::require(UpdaterAttempts::decode(UpdaterAttempts::encoded(builds)) == builds, "the record writes back as read");
  } else if (file == 3) {
    if (const auto marker = HubHandover::Marker::decode(text)) {
      const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
      Fuzz::require(parsed.is_object() && parsed["hubWasEnabled"].is_boolean(), "a marker says whether the hub was on");
      Fuzz::require(HubHandover::Marker::decode(marker->encoded()) == marker, "the marker writes back as read");
    }
  } else {
    if (const auto seconds = HTTPSUpdateChannel::decodeLastCheck(text)) {
      Fuzz::require(std::isfinite(*seconds), "a last check is a finite number");
      char shortest[64];
      const auto written = std::to_chars(shortest, shortest + sizeof shortest, *seconds);
      Fuzz::require(HTTPSUpdateChannel::decodeLastCheck(std::string_view(shortest, written.ptr)) == seconds,
                    "its shortest text reads back the same");
    }
  }
  return 0;
}
