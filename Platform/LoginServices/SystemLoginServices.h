#pragma once
// Login services on systemd: the hub is the user unit io.velmodassik.hub.service that the app's
// install prefix carries in lib/systemd/user, written into the user's own unit folder with the
// prefix's bin/velmod, then enabled and started with `systemctl --user`; the app is an XDG
// autostart entry for the prefix's bin/velmo-dassik. Approval is never needed.

#include "Platform/LoginServices/LoginServices.h"
#include "Platform/Process/CommandRunner.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo {

// A program whose path the autostart entry cannot name so that the desktop starts it.
class UnsupportedProgramPath : public std::runtime_error {
 public:
  UnsupportedProgramPath(const std::filesystem::path& program, const std::string& why);
  const std::filesystem::path& program() const noexcept { return program_; }

 private:
  std::filesystem::path program_;
};

class SystemLoginServices : public LoginServices {
 public:
  static constexpr std::string_view hubUnitName = "io.velmodassik.hub.service";
  static constexpr std::string_view appEntryName = "io.velmodassik.mac.desktop";
  static constexpr std::string_view appProgram = "velmo-dassik";
  static constexpr std::string_view defaultSystemctl = "/usr/bin/systemctl";

  // `prefix` is the app's install prefix; `userHome` holds the autostart folder. The runner
  // must outlive this value.
  SystemLoginServices(std::filesystem::path prefix, std::filesystem::path userHome, const CommandRunner& runner,
                      std::filesystem::path systemctl = std::filesystem::path(defaultSystemctl))
      : prefix_(std::move(prefix)), userHome_(std::move(userHome)), runner_(runner), systemctl_(std::move(systemctl)) {}

  ServiceStatus status(AppService service) const override;
  // Throw CommandFailure when systemctl ends with another status than 0, filesystem_error
  // when the autostart entry or the hub's unit cannot be read, written or removed,
  // UnsupportedProgramPath when they cannot name the program.
  void registerService(AppService service) const override;
  void unregisterService(AppService service) const override;
  void openLoginItemsSettings() const override {}

  // The unit as installed: copied from an archive made elsewhere, its ExecStart may name
  // another prefix's velmod, so the unit systemd runs is the user's copy of it.
  std::filesystem::path hubUnit() const { return prefix_ / "lib/systemd/user" / hubUnitName; }
  std::filesystem::path userHubUnit() const { return userHome_ / ".config/systemd/user" / hubUnitName; }
  std::filesystem::path hubProgram() const { return prefix_ / "bin/velmod"; }
  // `unit` with each ExecStart line naming `program`; throws UnsupportedProgramPath when
  // systemd could not run it by that path.
  static std::string hubUnitText(std::string_view unit, const std::filesystem::path& program);
  // Rewrites the unit file when an ExecStart line of it names another program than `program`;
  // true when it did. A missing file is left missing. Throws as registerService does.
  static bool pointHubUnitAt(const std::filesystem::path& unit, const std::filesystem::path& program);
  std::filesystem::path appProgramPath() const { return prefix_ / "bin" / appProgram; }
  std::filesystem::path autostartEntry() const { return userHome_ / ".config/autostart" / appEntryName; }
  // The autostart entry's text for the app; throws UnsupportedProgramPath.
  std::string autostartText() const;

 private:
  void systemctl(const std::vector<std::string>& arguments) const;

  std::filesystem::path prefix_, userHome_;
  const CommandRunner& runner_;
  std::filesystem::path systemctl_;
};

}  // namespace velmo
