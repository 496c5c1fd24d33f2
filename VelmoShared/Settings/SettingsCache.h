#pragma once
// The last reading of one settings file, kept while the file stays the same: a file whose
// identity (device and inode), size, modification time, owner or mode changed is read again,
// so a change still counts at the next load. For readers that ask on every tick, as the hub's
// watchers of waiting requests do. Not thread-safe: one loop owns it.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmo {

// What a settings file looks like from outside, without following a symbolic link; all zero
// when nothing is there.
struct FileStamp {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
  std::uint32_t owner = 0, mode = 0;

  static FileStamp of(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
            static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::uint32_t>(st.st_uid),
            static_cast<std::uint32_t>(st.st_mode)};
  }
  bool operator==(const FileStamp&) const = default;
};

// `Settings` has a static `fileName` and a static `load(home)` that never fails.
template <class Settings>
class SettingsCache {
 public:
  Settings load(const std::filesystem::path& home) {
    const FileStamp stamp = FileStamp::of(home / Settings::fileName);
    if (last_ && last_->home == home && last_->stamp == stamp) return last_->settings;
    Settings settings = Settings::load(home);
    // Stamped before the read: a change made during it shows at the next load.
    last_ = Reading{home, stamp, settings};
    return settings;
  }

 private:
  struct Reading {
    std::filesystem::path home;
    FileStamp stamp;
    Settings settings;
  };
  std::optional<Reading> last_;
};

}  // namespace velmo
