// Any bytes as the body of a posted turn or activity (what the Hermes plug-in sends): the record
// either decodes or fails with DecodeError (nothing else escapes), a decoded one encodes to JSON
// that decodes to the same record, and its turn id is never empty nor longer than its limit. Any
// text can be asked whether it is one of Hermes' own system turns.

#include "FuzzSupport.h"

#include "VelmoCore/Conversations/PostedRecords.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
  SystemTurn::isSystem(text);
  nlohmann::json value;
  try {
    value = VelmoJSON::parse(text);
  } catch (const DecodeError&) {
    return 0;
  }
  try {
    const auto posted = ConversationHooks::Posted::fromJSON(value);
    if (posted.turnID) {
      Fuzz::require(!posted.turnID->empty(), "a turn id is never empty");
      Fuzz::require(Text::count(*posted.turnID) <= ConversationHooks::Posted::maxTurnIDLength,
                    "a turn id is cut to its limit");
    }
    const auto again = ConversationHooks::Posted::fromJSON(VelmoJSON::parse(VelmoJSON::encode(posted.toJSON())));
    Fuzz::require(again == posted, "a decoded turn encodes to itself");
  } catch (const DecodeError&) {
  }
  try {
    const auto activity = ConversationHooks::PostedActivity::fromJSON(value);
    const auto again =
        ConversationHooks::PostedActivity::fromJSON(VelmoJSON::parse(VelmoJSON::encode(activity.toJSON())));
    Fuzz::require(again == activity, "a decoded activity encodes to itself");
  } catch (const DecodeError&) {
  }
  return 0;
}
