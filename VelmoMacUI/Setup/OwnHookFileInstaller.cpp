/*
 * Installs and removes a hook file that the app writes whole, so nothing in it is merged with what
 * was there before. Installing builds the new bytes, validates them and compares them with the
 * file on disk; only a difference leads to a backup and a replacement. Uninstalling backs up the
 * current bytes and then deletes the file. Both report whether anything changed and where the
 * backup went, and both signal failure by throwing.
 */
#include "VelmoMacUI/Setup/OwnHookFileInstaller.h"

#include "VelmoMacUI/Setup/AgentFile.h"
#include "VelmoMacUI/Setup/HooksFileInstaller.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cerrno>

namespace velmo {
namespace fs = std::filesystem;

// Adapts a JSON content function to the general constructor, which works on bytes: one lambda
// serializes the content, the other accepts only bytes that parse to a JSON object, so a top-level
// array or string is rejected.
OwnHookFileInstaller::OwnHookFileInstaller(fs::path file, fs::path backupDir, std::string backupPrefix,
                                           std::string velmoBin, Clock now, Content content)
    : OwnHookFileInstaller(
          std::move(file), std::move(backupDir), std::move(backupPrefix), std::move(velmoBin), std::move(now),
          [content = std::move(content)](std::string_view velmoBin) {
            return HooksFileInstaller::serialize(content(velmoBin));
          },
          [](std::string_view bytes) {
            const auto parsed = VelmoJSON::tryParse(bytes);
            return parsed && parsed->is_object();
          }) {}

fs::path OwnHookFileInstaller::backup(const std::string& bytes) const {
  // extension() includes the dot, so substr(1) turns ".yaml" into "yaml"; a file without an
  // extension gets a "json" backup.
  const std::string extension = file_.has_extension() ? file_.extension().string().substr(1) : "json";
  return AgentFile::backup(backupDir_, backupPrefix_, extension, now_(), bytes);
}

HookInstallOutcome OwnHookFileInstaller::install() const {
  if (!isExecutableFile(velmoBin_)) throw HooksFileError::missingCLI(velmoBin_);
  const std::string bytes = make_(velmoBin_);
  // Checked before the disk is touched, so rejected bytes leave both the old file and the backups
  // as they were.
  if (!validate_(bytes)) throw HooksFileError::malformed(file_);
  // Only a missing file is no file: one that cannot be read is not replaced unseen.
  const auto current = AgentFile::read(file_);
  // Identical bytes end the work here, so repeating an install adds no further backup.
  if (current && current->bytes == bytes) return HookInstallOutcome::unchanged();
  std::optional<fs::path> saved;
  if (current) saved = backup(current->bytes);
  // A replaced file keeps its permission bits; a new one is readable and writable by its owner
  // alone.
  AgentFile::replace(file_, bytes, current ? current->mode : 0600, ".tmp");
  return HookInstallOutcome::changed(saved);
}

HookInstallOutcome OwnHookFileInstaller::uninstall() const {
  const auto current = AgentFile::read(file_);
  if (!current) return HookInstallOutcome::unchanged();
  const fs::path saved = backup(current->bytes);
  // ENOENT means the file vanished after it was read, which is the wanted end state and so no
  // failure.
  if (::unlink(file_.c_str()) != 0 && errno != ENOENT) {
    throw fs::filesystem_error("cannot delete file", file_, std::error_code(errno, std::generic_category()));
  }
  return HookInstallOutcome::changed(saved);
}

}  // namespace velmo
