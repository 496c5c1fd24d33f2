/*
 * Publishes build archives into a shared folder and clears out old ones. publish checks the
 * release, copies the archive, points latest.json at it and then prunes, and that order keeps the
 * manifest's archive present throughout. The folder itself is the only state: prune learns the
 * builds by reading them back out of the file names.
 */
#include "VelmoRelease/UpdateChannel.h"

#include "VelmoRelease/FileDigest.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/Text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velmo {
namespace fs = std::filesystem;

std::string UpdateChannel::temporaryName(std::string_view name) {
  return "." + std::string(name) + "." + SecureRandom::uuidString(true) + ".tmp";
}

fs::path UpdateChannel::defaultFolder(const fs::path& home, const EnvironmentMap& environment) {
  if (const auto given = environment.find("VELMO_UPDATES_DIR"); given != environment.end() && !given->second.empty()) {
    return fs::path(given->second);
  }
  return home / "Library/Mobile Documents/com~apple~CloudDocs/Velmo Dassik/Updates";
}

// Makes the name and reads it back. Version "1.0" with build 7 gives "VelmoDassik-1.0-7.zip",
// which reads as 7; build -7 gives "VelmoDassik-1.0--7.zip", which also reads as 7 and so is
// refused.
void UpdateChannel::checkRelease(std::string_view version, std::int64_t build) {
  const UpdateManifest named{std::string(version), build, UpdateManifest::zipName(version, build), {}};
  if (!Text::isValidUTF8(version) || !named.hasSafeFileName() || UpdateManifest::buildOfZipName(named.file) != build) {
    throw std::invalid_argument("version " + std::string(version) + " and build " + std::to_string(build) +
                                " make no archive name (" + named.file + ")");
  }
}

UpdateChannel::Publication UpdateChannel::publish(const fs::path& zip, std::string_view version, std::int64_t build,
                                                  int keep) const {
  checkRelease(version, build);
  // Made with the umask's modes, unlike the home folder's private ones: others may serve or
  // read what is published here.
  fs::create_directories(folder);
  const std::string name = UpdateManifest::zipName(version, build);
  const std::string digest = FileDigest::sha256(zip);
  PrivateFile::copyThrough(zip, folder / name, temporaryName(name), fileMode);
  UpdateManifest manifest{std::string(version), build, name, digest};
  PrivateFile::writeThrough(manifestURL(), manifest.encoded(), temporaryName(UpdateManifest::fileName), fileMode);
  // Runs once latest.json has moved on from the archives that may go. Passing the name matters
  // when an older build is published: build 5 beside 6, 7 and 8 with a keep of 3 would be the one
  // removed.
  std::vector<std::string> removed = prune(keep, name);
  return Publication{std::move(manifest), std::move(removed)};
}

std::vector<std::string> UpdateChannel::prune(int keep, const std::optional<std::string>& spare) const {
  std::vector<std::pair<std::int64_t, std::string>> archives;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Names that carry no build never enter the list, so they cannot be removed. The whole folder
    // is listed before the first removal.
    if (const auto build = UpdateManifest::buildOfZipName(name)) archives.emplace_back(*build, std::move(name));
  }
  // Lowest build first, equal builds by name: the newest `keep` are the last ones.
  std::sort(archives.begin(), archives.end());
  // Zero or a negative keep counts as 1; cast directly, a negative one would become a huge number
  // and nothing would be pruned.
  const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
  const std::size_t doomed = archives.size() > kept ? archives.size() - kept : 0;
  std::vector<std::string> removed;
  for (std::size_t i = 0; i < doomed; ++i) {
    const std::string& name = archives[i].second;
    // The spared archive still counts among the doomed, so no other goes in its place and one more
    // than `keep` may remain.
    if (spare && name == *spare) continue;
    // False means the file was already gone, for instance through another writer, and it is then
    // not reported.
    if (fs::remove(folder / name)) removed.push_back(name);
  }
  return removed;
}

}  // namespace velmo
