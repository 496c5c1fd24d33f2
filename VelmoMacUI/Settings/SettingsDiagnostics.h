#pragma once
// The plain text that Copy Diagnostics puts on the clipboard for a support request: versions,
// states and counts only; no request, key, name of a device or folder, and no path. Fixed
// English and plain digits in every language, one line feed after each line.

#include "Platform/LoginServices/LoginServices.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/Setup/SettingsAgent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

class MacModel;
class RelaySettings;
class SetupModel;
struct OperatingSystemVersion;
struct StartSettings;

namespace SettingsDiagnostics {

// Pure: the same inputs give the same text.
std::string text(const std::string& version, const std::string& system, HubStatus hub, const BridgeStatus& bridge,
                 std::int64_t pairings, const RelaySettings& relay, const StartSettings& start,
                 ServiceStatus hubService, const std::vector<SettingsAgent>& agents);

// "Linux 6.1.0": all three numbers, always.
std::string systemLine(const OperatingSystemVersion& version);

// The text of the models' state now, on the running system.
std::string current(const MacModel& model, const SetupModel& setup);

}  // namespace SettingsDiagnostics
}  // namespace velmo
