/*
 * Recognises the unit files an older install left, asks systemd whether it has them loaded, and
 * deletes and stops them. Both loadedLabels and remove go label by label and rely on isOldUnit to
 * tell an old unit from the current hub's.
 */
#include "VelmoMacUI/Setup/LegacyInstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmo {
namespace fs = std::filesystem;
namespace {

// Uses lstat, so a symbolic link at the path does not count, even one to a regular file.
bool isRegularFile(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string unit(std::string_view label) { return std::string(label) + ".service"; }

}  // namespace

fs::path LegacyInstall::plist(std::string_view label) const { return paths_.launchAgents() / unit(label); }

bool LegacyInstall::isOldUnit(std::string_view label) const {
  const fs::path file = plist(label);
  if (!isRegularFile(file)) return false;
  // Only the first label is shared with the current hub; a regular file under the other is old
  // whatever its text.
  if (label != labels.front()) return true;
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !SystemLoginServices::isOwnHubUnit(text);
}

bool LegacyInstall::isLoaded(std::string_view label) const {
  const fs::path file = plist(label);
  if (!isOldUnit(label)) return false;
  CommandResult result;
  try {
    result = runner_.run(systemctl_, {"--user", "show", "--property=FragmentPath", unit(label)});
  } catch (const std::exception&) {
    return false;
  }
  if (result.status != 0) return false;
  // The whole line must match, so a unit of the same name loaded from another folder does not
  // count.
  const std::string wanted = "FragmentPath=" + file.string();
  std::string_view rest = result.output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

std::vector<std::string> LegacyInstall::loadedLabels() const {
  std::vector<std::string> out;
  for (const auto label : labels) {
    if (isLoaded(label)) out.emplace_back(label);
  }
  return out;
}

void LegacyInstall::remove() const {
  for (const auto label : labels) {
    const fs::path file = plist(label);
    // The unit of that name is the current hub's: it stays, and keeps running.
    if (isRegularFile(file) && !isOldUnit(label)) continue;
    if (isRegularFile(file) && ::unlink(file.c_str()) != 0 && errno != ENOENT) {
      throw fs::filesystem_error("cannot delete file", file, std::error_code(errno, std::generic_category()));
    }
    // Reached even with no file there, since a unit can stay loaded after its file is gone; the
    // exit status is ignored.
    runner_.run(systemctl_, {"--user", "stop", unit(label)});
  }
}

}  // namespace velmo
