// Any bytes offered as a stored or posted record: requests, answers, conversations and their
// messages either decode or fail with DecodeError (nothing else escapes), and what decodes
// encodes to JSON that decodes to the same record.

#include "FuzzSupport.h"

#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Coding/VelmoJSON.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();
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
  return 0;
}
