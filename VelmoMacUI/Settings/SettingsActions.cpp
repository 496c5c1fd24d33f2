/*
 * Works out what the file manager should show for a path, and builds site addresses.
 * finderTarget() makes the choice and showInFinder() carries it out, so the choice can be tried
 * with other FileChecks than the real disk.
 */
#include "VelmoMacUI/Settings/SettingsActions.h"

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <system_error>

#ifndef VELMO_SITE_URL
#error "VELMO_SITE_URL is set by the build"
#endif

namespace velmo {
namespace fs = std::filesystem;

namespace {

// Without "." and ".." and without a closing "/", as the existence tests and the file manager
// want it.
fs::path standardised(const fs::path& url) {
  fs::path out = url.lexically_normal();
  // Normalising keeps a closing slash: "/a/b/" has an empty filename, and its parent_path() is
  // "/a/b". The root has no relative path and stays as it is.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace

SettingsActions::FileChecks SettingsActions::FileChecks::live() {
  return {[](const fs::path& path) {
            std::error_code error;
            // The link itself is examined, not its target, so a dangling link still counts as
            // existing and can be selected.
            return fs::exists(fs::symlink_status(path, error));
          },
          [](const fs::path& path) {
            std::error_code error;
            return fs::is_directory(path, error);
          }};
}

bool SettingsActions::showInFinder(const FinderTarget& target, const Workspace& workspace) {
  if (target.kind == FinderTarget::Kind::select) return workspace.reveal(target.url);
  return workspace.open(Workspace::fileURL(target.url));
}

SettingsActions::FinderTarget SettingsActions::finderTarget(const fs::path& url, const FileChecks& files) {
  const fs::path path = standardised(url);
  if (files.exists(path)) return FinderTarget::select(path);
  const fs::path root("/");
  // With only /var present, "/var/log/x/a.log" tries /var/log/x and /var/log, then stops at /var.
  // A relative path can run out to an empty folder, which becomes the root.
  fs::path folder = path.parent_path();
  while (!folder.empty() && folder != root && !files.isFolder(folder)) folder = folder.parent_path();
  return FinderTarget::open(folder.empty() ? root : standardised(folder));
}

std::string SettingsActions::siteURL(std::string_view page, std::string_view language) {
  std::string out = VELMO_SITE_URL;
  if (language == "fr") out += "/fr";
  out += '/';
  out += page;
  return out;
}

void SettingsActions::press(const SetupAction& action, SetupModel& setup) { setup.ask(action); }

}  // namespace velmo
