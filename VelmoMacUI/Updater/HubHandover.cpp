/*
 * Carries two facts across an app replacement: the digest of the hub's program and whether the hub
 * was enabled. prepare writes them to the marker while the old app still stands; afterLaunch reads
 * them back, compares them with the app now running and drives systemctl accordingly. In
 * afterLaunch, failed reads and commands become empty results or log lines instead of exceptions.
 */
#include "VelmoMacUI/Updater/HubHandover.h"

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/System/ErrorCause.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace velmo {

namespace fs = std::filesystem;

namespace {

// Far more than the two keys take.
constexpr std::size_t mostMarkerBytes = 64 * 1024;

std::optional<std::string> digestOf(const fs::path& file) noexcept {
  try {
    return FileDigest::sha256(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string HubHandover::Marker::encoded() const {
  // Written by hand: the JSON encoders sort keys, and readers expect this order.
  std::string out = "{";
  // The digest brings its own trailing comma, so leaving it out still gives valid JSON:
  // {"hubWasEnabled":false}. dump adds the quotes and any escapes.
  if (velmodSHA256) out += "\"velmodSHA256\":" + nlohmann::json(*velmodSHA256).dump() + ",";
  return out + "\"hubWasEnabled\":" + (hubWasEnabled ? "true" : "false") + "}";
}

std::optional<HubHandover::Marker> HubHandover::Marker::decode(std::string_view bytes) noexcept {
  // With exceptions switched off, malformed text parses to a discarded value, which is not an
  // object; a throw here would end the process, since decode is noexcept.
  const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  const auto enabled = object.find("hubWasEnabled");
  if (enabled == object.end() || !enabled->is_boolean()) return std::nullopt;
  Marker marker;
  marker.hubWasEnabled = enabled->get<bool>();
  if (const auto digest = object.find("velmodSHA256"); digest != object.end() && digest->is_string()) {
    marker.velmodSHA256 = digest->get<std::string>();
  }
  return marker;
}

void HubHandover::prepare(const fs::path& app) const {
  const Marker made{digestOf(app / velmod), services->status(AppService::hub) == ServiceStatus::enabled};
  PrivateFile::write(marker, made.encoded());
}

void HubHandover::discard() const noexcept {
  std::error_code ignored;
  fs::remove(marker, ignored);
}

std::optional<CommandResult> HubHandover::systemctlRun(const std::vector<std::string>& arguments) const noexcept {
  try {
    return runner->run(systemctl, arguments);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool HubHandover::systemctlSucceeds(const std::vector<std::string>& arguments) const noexcept {
  const auto result = systemctlRun(arguments);
  return result && result->status == 0;
}

bool HubHandover::hubIsActive() const noexcept {
  const auto result = systemctlRun({"--user", "is-active", unitName});
  // Only the first line counts, so "active\n" matches and "activating" does not; without a
  // newline, find gives npos and the whole output is compared.
  return result && result->output.substr(0, result->output.find('\n')) == "active";
}

std::vector<std::string> HubHandover::afterLaunch(const fs::path& app) const {
  std::optional<Marker> found;
  try {
    if (const auto bytes = PrivateFile::read(marker, mostMarkerBytes)) found = Marker::decode(*bytes);
  } catch (const std::exception&) {
  }
  if (!found) return {};
  // Removed before anything is acted on, so a step that fails below is not repeated from the same
  // marker at the next launch.
  discard();

  std::vector<std::string> lines;
  switch (services->status(AppService::hub)) {
    case ServiceStatus::requiresApproval:
      return {"hub awaits approval in Login Items"};
    case ServiceStatus::enabled:
      break;
    case ServiceStatus::notRegistered:
    case ServiceStatus::notFound:
      if (!found->hubWasEnabled) return {"hub not enabled; left alone"};
      try {
        services->registerService(AppService::hub);
        lines.push_back("hub agent registered again");
      } catch (const std::exception& error) {
        // A failed registration is only reported; the digest comparison and the start below still
        // run.
        lines.push_back(withCause("hub agent registration failed", causeOf(error)));
      }
      break;
  }

  if (digestOf(app / velmod) == found->velmodSHA256) {
    lines.push_back("hub kept (velmod unchanged)");
  } else {
    // Stays true when there is no unit copy to point. When pointing fails, reload and restart are
    // skipped, so the hub is not restarted from a unit that still names another program.
    bool pointed = true;
    std::string cause;
    if (unit) {
      try {
        SystemLoginServices::pointHubUnitAt(*unit, app / velmod, PrivateFile::untrustedFolder);
      } catch (const std::exception& error) {
        pointed = false;
        cause = causeOf(error);
      }
    }
    // The reload comes first because systemd keeps using the unit it has loaded until told to read
    // the files again.
    const bool restarted = pointed && systemctlSucceeds({"--user", "daemon-reload"}) &&
                           systemctlSucceeds({"--user", "restart", unitName});
    lines.push_back(restarted ? "hub restarted (velmod changed)" : withCause("hub restart failed", cause));
  }
  if (hubIsActive()) return lines;
  lines.push_back(systemctlSucceeds({"--user", "start", unitName}) ? "hub was stopped; started"
                                                                    : "hub was stopped; start failed");
  return lines;
}

}  // namespace velmo
