// Any bytes found in the hub's live-activity files: "live-tokens.json" yields only well-formed
// entries under well-formed key ids, "live-push.json" a status or nothing, and whatever is
// read writes out and reads back the same. Nothing throws.

#include "FuzzSupport.h"

#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoCore/LiveActivity/LiveTokenStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <nlohmann/json.hpp>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();

  const auto entries = LiveTokenStore::decode(text);
  nlohmann::json written = nlohmann::json::object();
  for (const auto& [keyID, tokens] : entries) {
    Fuzz::require(PairingLink::isKeyID(keyID), "a stored key id is well formed");
    Fuzz::require(tokens.isWellFormed(), "stored tokens are well formed");
    written[keyID] = tokens.toJSON();
  }
  Fuzz::require(LiveTokenStore::decode(VelmoJSON::encode(written)) == entries, "stored tokens read back the same");

  if (const auto status = LivePushStatus::decode(text)) {
    Fuzz::require(LivePushStatus::decode(VelmoJSON::encode(status->toJSON())) == status, "a status reads back the same");
  }
  return 0;
}
