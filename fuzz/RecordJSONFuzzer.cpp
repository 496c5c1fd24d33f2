// Any bytes offered as a stored or posted record: requests, answers, conversations and their
// messages, the live activity's lock-screen state and the phone's token envelopes either
// decode or fail with DecodeError (nothing else escapes), and what decodes encodes to JSON that
// decodes to the same record. An ask summary reads from any object. The reader that takes
// numbers past the range of a double as infinite (the MCP endpoint's) agrees with the strict
// one wherever that one reads the text.

#include "FuzzSupport.h"

#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json.hpp>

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

// Records that normalise what they read (a summary's text passes the one-line normaliser, which
// may drop a space that a cut left) settle after one round.
template <typename Record>
void decodeSettled(const nlohmann::json& value) {
  try {
    const Record settled = Record::fromJSON(VelmoJSON::parse(VelmoJSON::encode(Record::fromJSON(value).toJSON())));
    const Record again = Record::fromJSON(VelmoJSON::parse(VelmoJSON::encode(settled.toJSON())));
    Fuzz::require(again == settled, "a decoded record settles after one round");
  } catch (const DecodeError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
  const auto withInfinity = VelmoJSON::tryParseAllowingInfinity(text);
  if (const auto strict = VelmoJSON::tryParse(text)) {
    Fuzz::require(withInfinity && *withInfinity == *strict, "both readers read what the strict one reads alike");
  }
  nlohmann::json value;
  try {
    value = VelmoJSON::parse(text);
  } catch (const DecodeError&) {
    return 0;
  }
  decode<VelmoRequest>(value);
  decode<VelmoAnswer>(value);
  decode<Conversation>(value);
  decode<ConversationMessage>(value);
  decodeSettled<LiveActivityState>(value);
  decode<LiveTokensUpload>(value);
  decode<LiveTokensPayload>(value);
  if (value.is_object()) {
    try {
      decodeSettled<LiveAsk>(value);
      LiveAsk::fromJSON(value);
    } catch (const DecodeError&) {
      Fuzz::require(false, "a summary reads from any object");
    }
  }
  return 0;
}
