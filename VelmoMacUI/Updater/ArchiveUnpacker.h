#pragma once
// Unpacks an update's zip archive with libarchive. The archive is not authenticated until its
// app is verified, so nothing in it may land outside the staging folder: a member whose name is
// absolute or climbs with "..", a link whose target is absolute or climbs out of the folder, a
// hard link, a device, a socket or a FIFO refuses the whole archive, and so do more members or
// more bytes unpacked than an app could hold, before the excess is written.

#include "VelmoMacUI/Updater/UpdateVerifier.h"

#include <cstddef>
#include <cstdint>

namespace velmo {

struct ArchiveUnpacker final : Unpacker {
  // Far above the installed app: about 165 MB of programs with their line tables (51 MB
  // stripped) in 42 entries.
  static constexpr std::uint64_t mostBytes = std::uint64_t(1) << 30;
  static constexpr std::size_t mostMembers = 10'000;

  std::uint64_t maxBytes = mostBytes;    // of every member's bytes together
  std::size_t maxMembers = mostMembers;  // files, folders and links

  // Throws std::runtime_error naming the member that was refused or the archive's fault.
  void unpack(const std::filesystem::path& zip, const std::filesystem::path& into) const override;
};

}  // namespace velmo
