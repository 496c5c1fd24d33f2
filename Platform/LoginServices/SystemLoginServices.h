#pragma once
// Login services on systemd: the hub is the user unit io.velmodassik.hub.service that the app's
// install prefix carries in lib/systemd/user, written into the user's own unit folder
// ($XDG_CONFIG_HOME/systemd/user) with the prefix's bin/velmod, then enabled and started with
// `systemctl --user`; the app is an XDG autostart entry ($XDG_CONFIG_HOME/autostart) for the
// prefix's bin/velmo-dassik. Approval is never needed. Neither is written into a folder that
// another user controls: systemd or the desktop would run what that user puts there.

#include "Platform/LoginServices/LoginServices.h"
#include "Platform/Process/CommandRunner.h"

#include <filesystem>
#include <functional>
#include <optional>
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

// A folder the unit or the entry is not written into, and why.
class UntrustedFolder : public std::runtime_error {
 public:
  UntrustedFolder(const std::filesystem::path& folder, const std::string& why);
  const std::filesystem::path& folder() const noexcept { return folder_; }
  const std::string& why() const noexcept { return why_; }

 private:
  std::filesystem::path folder_;
  std::string why_;
};

// A service reads as not found where the prefix lacks what it would run: its unit and bin/velmod
// for the hub, bin/velmo-dassik for the app.
class SystemLoginServices : public LoginServices {
 public:
  // Why another user may control the folder or the way to it; none when it is this user's
  // alone. It makes the folder when it is missing. The private writer's rule for the home
  // folder (PrivateFile::untrustedFolder), which this layer cannot reach.
  using FolderCheck = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

  static constexpr std::string_view hubUnitName = "io.velmodassik.hub.service";
  static constexpr std::string_view appEntryName = "io.velmodassik.mac.desktop";
  static constexpr std::string_view appProgram = "velmo-dassik";
  static constexpr std::string_view defaultSystemctl = "/usr/bin/systemctl";

  // `prefix` is the app's install prefix; `configHome` holds the user's unit and autostart
  // folders. The runner must outlive this value.
  SystemLoginServices(std::filesystem::path prefix, std::filesystem::path configHome, const CommandRunner& runner,
                      FolderCheck folderCheck,
                      std::filesystem::path systemctl = std::filesystem::path(defaultSystemctl))
      : prefix_(std::move(prefix)),
        configHome_(std::move(configHome)),
        runner_(runner),
        folderCheck_(std::move(folderCheck)),
        systemctl_(std::move(systemctl)) {}

  ServiceStatus status(AppService service) const override;
  // A service whose file lies in a folder another user controls reads as not registered.
  // Register and unregister throw CommandFailure when systemctl ends with another status than
  // 0, filesystem_error when the autostart entry or the hub's unit cannot be read, written or
  // removed, UnsupportedProgramPath when they cannot name the program, and UntrustedFolder
  // before anything is written into a folder another user controls.
  void registerService(AppService service) const override;
  void unregisterService(AppService service) const override;
  void openLoginItemsSettings() const override {}

  // The unit as installed: copied from an archive made elsewhere, its ExecStart may name
  // another prefix's velmod, so the unit systemd runs is the user's copy of it.
  std::filesystem::path hubUnit() const { return prefix_ / "lib/systemd/user" / hubUnitName; }
  static std::filesystem::path unitFolder(const std::filesystem::path& configHome) {
    return configHome / "systemd/user";
  }
  std::filesystem::path userHubUnit() const { return unitFolder(configHome_) / hubUnitName; }
  std::filesystem::path hubProgram() const { return prefix_ / "bin/velmod"; }
  // `unit` with each ExecStart line naming `program`; throws UnsupportedProgramPath when
  // systemd could not run it by that path.
  static std::string hubUnitText(std::string_view unit, const std::filesystem::path& program);
  // Whether a unit's text is the user's copy that registering the hub wrote: its first line
  // says so, where an older install's unit of the same name says nothing.
  static bool isOwnHubUnit(std::string_view text);
  // Rewrites the unit file when an ExecStart line of it names another program than `program`;
  // true when it did. A missing file is left missing. Throws as registerService does, also
  // UntrustedFolder when the unit's folder is another user's to change.
  static bool pointHubUnitAt(const std::filesystem::path& unit, const std::filesystem::path& program,
                             const FolderCheck& folderCheck);
  std::filesystem::path appProgramPath() const { return prefix_ / "bin" / appProgram; }
  std::filesystem::path autostartEntry() const { return configHome_ / "autostart" / appEntryName; }
  // The autostart entry's text for the app; throws UnsupportedProgramPath.
  std::string autostartText() const;

 private:
  void systemctl(const std::vector<std::string>& arguments) const;

  // Whether the file's folder passes folderCheck_; true when it is not there.
  bool inTrustedFolder(const std::filesystem::path& file) const;

  std::filesystem::path prefix_, configHome_;
  const CommandRunner& runner_;
  FolderCheck folderCheck_;
  std::filesystem::path systemctl_;
};

}  // namespace velmo
