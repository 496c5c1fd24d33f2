#pragma once
// How the updater looks at the files of a channel folder, which a cloud drive may not have
// downloaded yet. Linux has no cloud drive of the kind: a present file is there, and a
// ".<name>.icloud" beside a missing one stands for a file the drive knows of.

#include <filesystem>

namespace velmo {

enum class UbiquitousState { available, placeholder, missing };

struct UbiquitousFiles {
  virtual ~UbiquitousFiles() = default;
  virtual UbiquitousState state(const std::filesystem::path& file) const = 0;
  // Asks for the file to be downloaded; throws filesystem_error when that is refused.
  virtual void startDownloading(const std::filesystem::path& file) const = 0;
};

// The cloud drive's update folder, or a folder the environment names.
struct ICloudDriveFiles final : UbiquitousFiles {
  // available when anything stands at the file; else placeholder when ".<name>.icloud" stands
  // beside it; else missing.
  UbiquitousState state(const std::filesystem::path& file) const override;
  // No cloud drive here to ask: always throws filesystem_error (operation not supported).
  void startDownloading(const std::filesystem::path& file) const override;
};

// A plain folder, such as the HTTPS channel's mirror: available or missing, never placeholder.
struct LocalFiles final : UbiquitousFiles {
  UbiquitousState state(const std::filesystem::path& file) const override;
  void startDownloading(const std::filesystem::path&) const override {}
};

}  // namespace velmo
