#pragma once
// What the settings pages ask of the app: the app's own commands, opening an address, showing
// a file in the file manager and copying a text. The app fills in every one; the statics are
// the shared halves of the last three. Main thread only.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo {

class SetupModel;
class Workspace;
struct SetupAction;

struct SettingsActions {
  // How a file or folder is shown: selected in its folder's window, or a folder opened.
  struct FinderTarget {
    enum class Kind { select, open };
    Kind kind = Kind::open;
    std::filesystem::path url;

    static FinderTarget select(std::filesystem::path url) { return {Kind::select, std::move(url)}; }
    static FinderTarget open(std::filesystem::path url) { return {Kind::open, std::move(url)}; }
    bool operator==(const FinderTarget&) const = default;
  };

  // Every existence test of finderTarget; the real file system by default.
  struct FileChecks {
    std::function<bool(const std::filesystem::path&)> exists;
    std::function<bool(const std::filesystem::path&)> isFolder;
    static FileChecks live();
  };

  std::function<void()> pair, setUp, checkForUpdates, addStartFolder, playSound;
  std::function<void(const std::string& url)> open;
  std::function<void(const FinderTarget& target)> reveal;
  std::function<void(const std::string& text)> copy;

  // `select` through the file manager, `open` through the desktop's opener; false when neither
  // could be reached.
  static bool showInFinder(const FinderTarget& target, const Workspace& workspace);
  // What exists at the path is selected; otherwise the nearest existing folder above it is
  // opened, "/" at the latest, so a missing log file still shows where it would be.
  static FinderTarget finderTarget(const std::filesystem::path& url, const FileChecks& files = FileChecks::live());
  // The product's page: the site root, "/fr" for exactly the language "fr", then "/" and the
  // page's name.
  static std::string siteURL(std::string_view page, std::string_view language);
  // The action's plan goes to the setup model for confirmation.
  static void press(const SetupAction& action, SetupModel& setup);
};

}  // namespace velmo
