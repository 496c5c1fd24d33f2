/*
 * Trims a Mac's start options to their published form and seals them once for each paired key. The
 * trimming sits in the public constructor, so it runs when the Mac builds the value and again when
 * open rebuilds it. Decoding alone goes through the private constructor and leaves the options
 * untrimmed.
 */
#include "VelmoShared/Cloud/StartCapabilities.h"

#include "VelmoShared/Cloud/StartCapsSchema.h"
#include "VelmoShared/Sealing/SealedArray.h"
#include "VelmoShared/Cloud/SealedConversation.h"
#include "VelmoShared/Sealing/SealedPlaintext.h"
#include "VelmoShared/Start/StartSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;
using Code = Sealed::SealedError::Code;

StartCapabilities::StartCapabilities(std::string macID, const StartOptions& options, Date checkedAt)
    : macID(std::move(macID)), options(published(options)), checkedAt(checkedAt) {}

StartOptions StartCapabilities::published(const StartOptions& options) {
  StartOptions out(options.enabled, options.agents, {}, {});
  // An entry that is too long is dropped whole; cutting it could split a UTF-8 character.
  std::copy_if(options.comingLater.begin(), options.comingLater.end(), std::back_inserter(out.comingLater),
               [](const std::string& agent) { return agent.size() <= maxComingLaterBytes; });
  // With remote start off, agents and coming-later entries still go out, but no folder path leaves
  // the Mac.
  if (!options.enabled) return out;
  for (const StartFolder& folder : options.folders) {
    // The limit counts accepted folders, so implausible ones take no place: if the first 3 of 35
    // are implausible and the rest are plausible, folders 4 to 33 are published.
    if (out.folders.size() == StartSettings::maxFolders) break;
    if (StartFolder::isPlausiblePath(folder.path)) out.folders.push_back(StartFolder{folder.path, std::nullopt});
  }
  return out;
}

json StartCapabilities::toJSON() const {
  return json{{"kind", kind}, {"macID", macID}, {"options", options.toJSON()}, {"checkedAt", J::formatDate(checkedAt)}};
}

StartCapabilities StartCapabilities::fromJSON(const json& value) {
  J::requireObject(value, "start capabilities");
  const json* options = J::member(value, "options");
  if (!options) throw DecodeError("\"options\": missing");
  // The default constructor avoids the trimming, so the value holds just what the JSON said.
  StartCapabilities capabilities;
  capabilities.kind = J::requiredString(value, "kind");
  capabilities.macID = J::requiredString(value, "macID");
  capabilities.options = StartOptions::fromJSON(*options);
  capabilities.checkedAt = J::requiredDate(value, "checkedAt");
  return capabilities;
}

Sealed::Bytes SealedStartCapabilities::aad(std::string_view keyID, std::string_view macID) {
  // Uses the layout of conversation boxes, with the slot in place of the session hash and the kind
  // as the purpose, which keeps these boxes apart from those of other purposes.
  return SealedConversation::aad(keyID, macID, StartCapsSchema::slot(macID), StartCapabilities::kindName);
}

Sealed::Bytes SealedStartCapabilities::seal(const StartCapabilities& capabilities, std::span<const SealingKey> keys) {
  return SealedArray::seal(SealedPlaintext::encode(capabilities.toJSON()), keys,
                           [&](std::string_view keyID) { return aad(keyID, capabilities.macID); });
}

StartCapabilities SealedStartCapabilities::open(Sealed::ByteView sealed, std::string_view macID, Sealed::ByteView key) {
  auto capabilities = SealedPlaintext::decode<StartCapabilities>(
      SealedArray::open(sealed, key, [&](std::string_view keyID) { return aad(keyID, macID); }));
  // fromJSON accepts any kind and Mac id, so both are compared here before the content is used.
  if (capabilities.kind != StartCapabilities::kindName || capabilities.macID != macID) {
    throw Sealed::SealedError(Code::malformed);
  }
  // Building the value anew applies the folder limit and the path checks to what was received,
  // whatever the sender had trimmed.
  return StartCapabilities(std::string(macID), capabilities.options, capabilities.checkedAt);
}

}  // namespace velmo
