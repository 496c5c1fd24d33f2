// Any bytes offered as start.json, as the phone's start request, or as the start options and
// start result that the phone reads: each either decodes or fails with DecodeError, what
// decodes encodes to itself, and settings read from a file keep their folder rules.

#include "FuzzSupport.h"

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Start/StartOptions.h"
#include "VelmoShared/Start/StartRequest.h"
#include "VelmoShared/Start/StartSettings.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <set>

using namespace velmo;

namespace {

template <typename Record>
void decode(const nlohmann::json& value) {
  try {
    const Record record = Record::fromJSON(value);
    const Record again = Record::fromJSON(VelmoJSON::parse(VelmoJSON::encode(record.toJSON())));
    Fuzz::require(again == record, "a decoded record encodes to itself");
  } catch (const DecodeError&) {
  }
}

void settings(const nlohmann::json& value) {
  try {
    const StartSettings read = StartSettings::fromJSON(value);
    Fuzz::require(read.folders.size() <= StartSettings::maxFolders, "at most 30 folders");
    std::set<std::string> seen;
    for (const auto& folder : read.folders) {
      Fuzz::require(StartFolder::isPlausiblePath(folder), "only plausible folders");
      Fuzz::require(seen.insert(folder).second, "each folder once");
    }
  } catch (const DecodeError&) {
  }
}

void prompt(const nlohmann::json& value) {
  const auto text = VelmoJSON::stringValue(value, "prompt");
  if (!text) return;
  const auto cleaned = StartPrompt::cleaned(*text);
  if (!cleaned) return;
  Fuzz::require(!cleaned->empty() && Text::trimmed(*cleaned) == *cleaned, "a cleaned prompt is trimmed");
  Fuzz::require(Text::count(*cleaned) <= StartPrompt::maxLength, "a cleaned prompt is short enough");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
  nlohmann::json value;
  try {
    value = VelmoJSON::parse(text);
  } catch (const DecodeError&) {
    return 0;
  }
  settings(value);
  decode<StartSettings>(value);
  decode<StartOptions>(value);
  decode<StartRequest>(value);
  decode<RemoteStarted>(value);
  prompt(value);
  return 0;
}
