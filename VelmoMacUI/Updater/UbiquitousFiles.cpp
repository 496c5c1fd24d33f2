/*
 * Tells whether a channel file is present by looking at the file system alone; the cloud variant
 * also looks for a placeholder beside a missing file.
 */
#include "VelmoMacUI/Updater/UbiquitousFiles.h"

#include <cerrno>
#include <system_error>

namespace velmo {

namespace fs = std::filesystem;

namespace {
bool stands(const fs::path& file) {
  // The error_code overload does not throw: a path that cannot be examined counts as absent.
  std::error_code error;
  return fs::exists(file, error);
}
}  // namespace

UbiquitousState ICloudDriveFiles::state(const fs::path& file) const {
  if (stands(file)) return UbiquitousState::available;
  // For latest.json this is .latest.json.icloud in the same folder.
  const fs::path placeholder = file.parent_path() / ("." + file.filename().string() + ".icloud");
  return stands(placeholder) ? UbiquitousState::placeholder : UbiquitousState::missing;
}

void ICloudDriveFiles::startDownloading(const fs::path& file) const {
  throw fs::filesystem_error("cannot start downloading", file, std::make_error_code(std::errc::not_supported));
}

UbiquitousState LocalFiles::state(const fs::path& file) const {
  return stands(file) ? UbiquitousState::available : UbiquitousState::missing;
}

}  // namespace velmo
