// Any bytes offered as a stored or posted record: requests, answers, conversations and their
// messages, the listen and send request bodies, the live activity's lock-screen state and the
// phone's token envelopes, start.json, the phone's start request and the start options and
// result it reads either decode or fail with DecodeError (nothing else escapes), and what
// decodes encodes to JSON that decodes to the same record. An ask summary reads from any
// object; start settings read keep their folder rules, and a cleaned prompt is trimmed and
// short enough. The listener's step reads any answer of the hub, and wakes only with a text
// that is not blank. The reader that takes numbers past the range of a double as infinite (the
// MCP endpoint's) agrees with the strict one wherever that one reads the text.

#include "FuzzSupport.h"

#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ConversationRequests.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/LiveActivity/LiveActivityState.h"
#include "VelmoShared/LiveActivity/LiveAsk.h"
#include "VelmoShared/LiveActivity/LiveTokensPayload.h"
#include "VelmoShared/Requests/VelmoRequest.h"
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

void startSettings(const nlohmann::json& value) {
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

void startPrompt(const nlohmann::json& value) {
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
  const ListenWake::Step step = ListenWake::step(200, text);
  if (step.kind == ListenWake::Step::Kind::wake) {
    Fuzz::require(!Text::trimmed(step.text).empty(), "a wake-up carries a text that is not blank");
  }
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
  decode<ListenRequest>(value);
  decode<SendRequest>(value);
  decodeSettled<LiveActivityState>(value);
  decode<LiveTokensUpload>(value);
  decode<LiveTokensPayload>(value);
  decode<StartSettings>(value);
  decode<StartOptions>(value);
  decode<StartRequest>(value);
  decode<RemoteStarted>(value);
  startSettings(value);
  startPrompt(value);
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
