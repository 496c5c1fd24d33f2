#pragma once
// The updater's log: "<local time with its offset> <text>" a line, such as
// "2025-03-14T09:26:53+01:00 staged 1.4.0 (140)". Support reads these lines.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

struct UpdaterLog {
  std::filesystem::path url;

  // The stamp in the current time zone (TZ or /etc/localtime): seconds, no fraction, and the
  // offset as "+05:30", or "Z" where it is zero.
  static std::string timestamp(std::chrono::system_clock::time_point at);
  static std::string line(std::string_view text, std::chrono::system_clock::time_point at);

  // Appends one line, making the folder first. Never fails: a line that cannot be written is lost.
  void write(std::string_view text, std::chrono::system_clock::time_point at) const noexcept;
};

}  // namespace velmo
