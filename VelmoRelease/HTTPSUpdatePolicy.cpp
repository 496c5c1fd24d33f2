/*
 * Decides whether a signed manifest may lead to a download. check runs its tests from the
 * manifest's source to the system version and throws Refusal at the first that fails; the
 * signature comes before any use of the manifest's own address, digest or build. isAllowed judges
 * both the source and the archive's address.
 */
#include "VelmoRelease/HTTPSUpdatePolicy.h"

#include "Platform/URLSession/URLComponents.h"
#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Text/ASCII.h"

#include <algorithm>

namespace velmo {

bool HTTPSUpdatePolicy::isAllowed(std::string_view url, bool allowsLocalHTTP) {
  const auto parts = URLComponents::parse(url);
  return parts && isAllowed(*parts, allowsLocalHTTP);
}

bool HTTPSUpdatePolicy::isAllowed(const URLComponents& url, bool allowsLocalHTTP) {
  if (url.scheme == "https" && !url.host.empty()) return true;
  if (!allowsLocalHTTP) return false;
  return url.scheme == "http" && (url.host == "127.0.0.1" || url.host == "localhost");
}

std::optional<OperatingSystemVersion> HTTPSUpdatePolicy::minimumVersion(std::string_view text) {
  std::int64_t numbers[3] = {0, 0, 0};
  int count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    // With no further dot this is the text's end, so start becomes size + 1 and the loop stops
    // after this piece.
    const std::string_view piece = text.substr(start, dot - start);
    start = dot + 1;
    // "14..2." therefore gives 14, 2 and 0.
    if (piece.empty()) continue;
    // A fourth piece that is not empty ends here, which also keeps count inside the array.
    if (count == 3) return std::nullopt;
    const auto number = Text::integer<std::int64_t>(piece);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
  }
  if (count == 0) return std::nullopt;
  return OperatingSystemVersion{numbers[0], numbers[1], numbers[2]};
}

HTTPSUpdatePolicy::Verdict HTTPSUpdatePolicy::check(const SignedUpdateManifest& manifest, std::string_view from,
                                                    std::int64_t currentBuild, const OperatingSystemVersion& osVersion,
                                                    std::string_view publicKey, bool allowsLocalHTTP) {
  const auto source = URLComponents::parse(from);
  if (!source || !isAllowed(*source, allowsLocalHTTP)) throw Refusal("manifest not over https");
  if (!manifest.hasValidSignature(publicKey)) throw Refusal("bad signature");
  const auto zip = URLComponents::parse(manifest.url);
  if (!zip || !isAllowed(*zip, allowsLocalHTTP)) throw Refusal("zip not over https");
  if (zip->host != source->host || zip->port != source->port) throw Refusal("zip on another host");
  // The last part of the archive's path is put into an UpdateManifest, so that type's own rule for
  // file names is applied here too.
  const UpdateManifest named{manifest.version, manifest.build, zip->lastPathComponent(), manifest.sha256};
  if (!named.hasSafeFileName()) throw Refusal("bad file name");
  const bool hexDigest = manifest.sha256.size() == 64 &&
                         std::all_of(manifest.sha256.begin(), manifest.sha256.end(),
                                     [](char c) { return Text::hexDigitValue(c) >= 0; });
  // The build in the archive's name must be the manifest's: a name for build 139 under a manifest
  // for 140 is refused.
  if (UpdateManifest::buildOfZipName(named.file) != manifest.build || !hexDigest) throw Refusal("bad sha256");
  if (manifest.build < currentBuild) {
    throw Refusal("downgrade refused (build " + std::to_string(manifest.build) + ")");
  }
  // With build 140 running, 139 was refused above and 140 ends here, so only 141 and up reach the
  // system version check.
  if (manifest.build == currentBuild) return Verdict::upToDate();
  const auto minimum = minimumVersion(manifest.minimumOS);
  if (!minimum) throw Refusal("bad minimumOS");
  if (osVersion < *minimum) throw Refusal("needs " + std::string(systemName) + " " + manifest.minimumOS);
  return Verdict::downloading(manifest.url);
}

}  // namespace velmo
