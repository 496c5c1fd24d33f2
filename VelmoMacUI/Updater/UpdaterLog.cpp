/*
 * Turns a text and a time into one stamped line and appends it to the file at url. write builds
 * the whole line before it touches the disk, and no exception leaves it.
 */
#include "VelmoMacUI/Updater/UpdaterLog.h"

#include "VelmoShared/Home/PrivateFile.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmo {

std::string UpdaterLog::timestamp(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  // UTC stands in when the local conversion fails; the offset is then 0 and the stamp ends in "Z".
  if (!::localtime_r(&seconds, &local)) ::gmtime_r(&seconds, &local);
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string stamp = text;
  const long offset = local.tm_gmtoff;
  if (offset == 0) return stamp + "Z";
  // The sign is kept apart from the size: -12600 seconds gives 210 minutes, then "-03:30".
  const long minutes = std::labs(offset) / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return stamp + text;
}

std::string UpdaterLog::line(std::string_view text, std::chrono::system_clock::time_point at) {
  return timestamp(at) + " " + std::string(text) + "\n";
}

void UpdaterLog::write(std::string_view text, std::chrono::system_clock::time_point at) const noexcept {
  try {
    const std::string whole = line(text, at);
    try {
      PrivateFile::makeFolder(url.parent_path());
    } catch (const std::exception&) {
      // append says what is wrong, if anything
    }
    PrivateFile::append(url, whole);
  } catch (...) {
    // logging never fails its caller; the next line tries again
  }
}

}  // namespace velmo
