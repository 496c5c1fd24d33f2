#pragma once
// What the updater asks of an unpacked app before it stages it, and how it unpacks an archive.

#include "Platform/System/ErrorCause.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"

#include <filesystem>
#include <optional>

namespace velmo {

struct UpdateVerifier {
  virtual ~UpdateVerifier() = default;
  // Throws UpdateRejection when the app must not be installed; any other exception counts as
  // "verification failed".
  virtual void verify(const std::filesystem::path& app) const = 0;

  // verify's verdict as a value: none when the app may be installed.
  std::optional<UpdateRejection> rejection(const std::filesystem::path& app) const {
    try {
      verify(app);
    } catch (const UpdateRejection& rejection) {
      return rejection;
    } catch (const std::exception& error) {
      return UpdateRejection("verification failed", causeOf(error));
    }
    return std::nullopt;
  }
};

struct Unpacker {
  virtual ~Unpacker() = default;
  // Unpacks the zip archive into the folder, which exists and is empty. Throws when the
  // archive cannot be read or holds anything that would land outside the folder.
  virtual void unpack(const std::filesystem::path& zip, const std::filesystem::path& into) const = 0;
};

}  // namespace velmo
