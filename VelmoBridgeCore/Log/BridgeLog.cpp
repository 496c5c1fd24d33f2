/*
 * Appends timestamped lines to a log file, rotating it once in the constructor; the lock keeps
 * writers in this object apart.
 */
#include "VelmoBridgeCore/Log/BridgeLog.h"

#include "VelmoShared/Home/PrivateFile.h"

namespace velmo {
namespace fs = std::filesystem;

fs::path BridgeLog::defaultURL(const EnvironmentMap& environment) {
  return VelmoEnvironment::home(environment) / fileName;
}

std::string BridgeLog::line(std::string_view message, Date at) {
  std::string out = VelmoJSON::formatDate(at);
  out += ' ';
  out += message;
  out += '\n';
  return out;
}

BridgeLog::BridgeLog(fs::path url) noexcept : url_(std::move(url)) {
  try {
    PrivateFile::makeFolder(url_.parent_path());
  } catch (...) {
    // An existing folder is the normal case; any other failure loses the lines later.
  }
  std::error_code error;
  const std::uintmax_t size = fs::file_size(url_, error);
  // A missing file sets the error and ends here, as does a log of exactly maxBytes.
  if (error || size <= maxBytes) return;
  fs::path older = url_;
  older += ".1";
  // One older log is kept, and the previous one gives way to it. A failed rename leaves the large
  // log in place, and writing goes on there.
  fs::remove(older, error);
  fs::rename(url_, older, error);
}

void BridgeLog::write(std::string_view message, Date at) noexcept {
  try {
    const std::string text = line(message, at);
    const std::lock_guard lock(lock_);
    PrivateFile::append(url_, text);
  } catch (...) {
  }
}

}  // namespace velmo
