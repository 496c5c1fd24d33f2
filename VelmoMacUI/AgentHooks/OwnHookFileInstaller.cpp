/*
 * Installs and deletes one generated file, and both operations take the same path: clear
 * leftovers, read the current file, back up its bytes, then replace or remove it against the
 * version that was read. That path runs as a closure under rereadingWhenChanged, so it has to stay
 * repeatable: a pass reads the file for itself and carries nothing over from an earlier one.
 */
#include "VelmoMacUI/AgentHooks/OwnHookFileInstaller.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace fs = std::filesystem;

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

namespace {

// The temporary file beside ours: ".<name>.<UUID>.tmp".
constexpr std::string_view temporarySuffix = ".tmp";

}  // namespace

std::string OwnHookFileInstaller::backupExtension() const {
  // "velmo-dassik.js" gives "js": extension() includes the dot, and substr(1) drops it. The check
  // before it keeps substr(1) away from an empty string, where it would throw.
  return file_.has_extension() ? file_.extension().string().substr(1) : "json";
}

fs::path OwnHookFileInstaller::backup(const std::string& bytes) const {
  return AgentFile::backup(backupDir_, backupPrefix_, backupExtension(), now_(), bytes);
}

void OwnHookFileInstaller::removeLeftovers() const {
  AgentFile::removeLeftovers(file_, temporarySuffix);
  AgentFile::removeLeftoverBackups(backupDir_, backupPrefix_, backupExtension());
}

HookInstallOutcome OwnHookFileInstaller::install() const {
  if (!isExecutableFile(velmoBin_)) throw HooksFileError::missingCLI(velmoBin_);
  // The bytes are made and checked before the disk is changed, so a generator that throws or
  // yields malformed content leaves the installed file as it was.
  const std::string bytes = make_(velmoBin_);
  if (!validate_(bytes)) throw HooksFileError::malformed(file_);
  removeLeftovers();
  return AgentFile::rereadingWhenChanged([&] {
    // Only a missing file is no file: one that cannot be read is not replaced unseen.
    const auto current = AgentFile::read(file_);
    // Returning ahead of the backup keeps a repeated install from adding a backup of identical
    // bytes.
    if (current && current->bytes == bytes) return HookInstallOutcome::unchanged();
    std::optional<fs::path> saved;
    if (current) saved = backup(current->bytes);
    // An existing file keeps its mode and a new one starts at 0600. Passing nullopt says that no
    // file was seen.
    AgentFile::replaceUnlessChanged(file_, bytes, current ? current->mode : 0600, temporarySuffix,
                                    current ? AgentFile::Seen(current->version) : std::nullopt);
    return HookInstallOutcome::changed(saved);
  });
}

HookInstallOutcome OwnHookFileInstaller::uninstall() const {
  removeLeftovers();
  return AgentFile::rereadingWhenChanged([&] {
    const auto current = AgentFile::read(file_);
    if (!current) return HookInstallOutcome::unchanged();
    // The content is not compared with ours, so an edited file is deleted too, and its edits live
    // on in this backup.
    const fs::path saved = backup(current->bytes);
    AgentFile::removeUnlessChanged(file_, current->version, temporarySuffix);
    return HookInstallOutcome::changed(saved);
  });
}

}  // namespace velmo
