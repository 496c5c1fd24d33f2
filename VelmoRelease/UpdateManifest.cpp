/*
 * Names archives, reads the build back out of a name, and converts the channel's manifest to and
 * from JSON. zipName and buildOfZipName must change together, since a release is accepted only if
 * its name survives the round trip. decode does not judge the file name it reads; hasSafeFileName
 * does that and belongs before the name is joined to a folder.
 */
#include "VelmoRelease/UpdateManifest.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/ASCII.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;

namespace {

constexpr std::string_view zipPrefix = "VelmoDassik-";
constexpr std::string_view zipSuffix = ".zip";

}  // namespace

std::string UpdateManifest::zipName(std::string_view version, std::int64_t build) {
  return std::string(zipPrefix) + std::string(version) + "-" + std::to_string(build) + std::string(zipSuffix);
}

std::optional<std::int64_t> UpdateManifest::buildOfZipName(std::string_view name) {
  if (!name.starts_with(zipPrefix) || !name.ends_with(zipSuffix) || name.size() < zipPrefix.size() + zipSuffix.size()) {
    return std::nullopt;
  }
  const std::string_view middle = name.substr(zipPrefix.size(), name.size() - zipPrefix.size() - zipSuffix.size());
  // The last dash counts because a version may hold dashes itself: "VelmoDassik-1.0-beta-12.zip"
  // leaves "1.0-beta-12" and gives 12. "VelmoDassik-12.zip" leaves no dash and gives none.
  const std::size_t dash = middle.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view digits = middle.substr(dash + 1);
  // Text::integer would also take a sign.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return Text::integer<std::int64_t>(digits);
}

bool UpdateManifest::hasSafeFileName() const {
  // Five bytes mean at least one character before ".zip". The explicit length 3 keeps the NUL in
  // the search set, where a plain literal would end at it.
  return file.size() >= 5 && file.ends_with(zipSuffix) && !file.starts_with('.') &&
         file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// The keys are sorted by hand, so a new field has to go in at its alphabetical place.
std::string UpdateManifest::encoded() const {
  // Written by hand for the escaped "/", in the layout of VelmoJSON::encodePretty.
  return "{\n  \"build\" : " + std::to_string(build) + ",\n  \"file\" : " + J::escapedSlashesString(file) +
         ",\n  \"sha256\" : " + J::escapedSlashesString(sha256) + ",\n  \"version\" : " +
         J::escapedSlashesString(version) + "\n}";
}

UpdateManifest UpdateManifest::decode(std::string_view bytes) {
  const nlohmann::json value = J::parse(bytes);
  J::requireObject(value, "manifest");
  return UpdateManifest{J::requiredString(value, "version"), J::requiredInt(value, "build"),
                        J::requiredString(value, "file"), J::requiredString(value, "sha256")};
}

}  // namespace velmo
