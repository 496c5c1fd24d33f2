#pragma once
// Unpacks an update's zip archive with libarchive. The archive is not authenticated until its
// app is verified, so nothing in it may land outside the staging folder: a member whose name is
// absolute or climbs with "..", a link whose target is absolute or climbs out of the folder, a
// hard link, a device or a FIFO refuses the whole archive.

#include "VelmoMacUI/Updater/UpdateVerifier.h"

namespace velmo {

struct ArchiveUnpacker final : Unpacker {
  // Throws std::runtime_error naming the member that was refused or the archive's fault.
  void unpack(const std::filesystem::path& zip, const std::filesystem::path& into) const override;
};

}  // namespace velmo
