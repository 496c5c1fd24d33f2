#pragma once
// The bridge's report of what it does: one line per message in "bridge.log" in the home folder,
// "<UTC time to the second> <message>". The file is opened, appended to and closed for every
// line, so it may be moved or deleted at any time and the next line makes it again (0600). A
// log larger than maxBytes is moved to "bridge.log.1" when the log is made, never while it runs.
// Nothing here throws: a line that cannot be written is lost.
//
// The menu reads some messages back by how they begin (see BridgeStatus), so those texts are an
// interface.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace velmo {

class BridgeLog final {
 public:
  static constexpr std::uintmax_t maxBytes = 1'048'576;
  static constexpr std::string_view fileName = "bridge.log";

  // "bridge.log" in the environment's home folder.
  static std::filesystem::path defaultURL(const EnvironmentMap& environment);
  // The line as written: "2025-03-01T08:05:09Z message\n".
  static std::string line(std::string_view message, Date at);

  // Makes the folder (0700) and rotates an oversized log.
  explicit BridgeLog(std::filesystem::path url) noexcept;
  BridgeLog(const BridgeLog&) = delete;
  BridgeLog& operator=(const BridgeLog&) = delete;

  const std::filesystem::path& url() const noexcept { return url_; }

  // Safe from any thread; lines never interleave.
  void write(std::string_view message, Date at) noexcept;

 private:
  std::filesystem::path url_;
  std::mutex lock_;
};

}  // namespace velmo
