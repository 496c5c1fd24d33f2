/*
 * Pins the wire form of the results that remote operations return. One helper checks a record in
 * both directions against a fixed text, and the larger expected texts are put together from shared
 * request and conversation snippets. Optional values are left out when unset and may be null when
 * read, while a missing or mistyped required value fails the whole result, however deep it lies.
 * The last test wraps results in the response envelope.
 */
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using nlohmann::json;

// The same moment is spelled out in the JSON snippets below, so a change here has to be made there
// too.
const Date t0 = *VelmoJSON::parseDate("2025-03-04T05:06:07Z");
// Must match what request() encodes to, with keys in alphabetical order. Fields that request()
// does not set come from the sample's defaults, so changing those defaults breaks this text.
const std::string requestJSON =
    R"({"agent":"claude","createdAt":"2025-03-04T05:06:07Z","detail":"ls","id":"abcdef","kind":"permission",)"
    R"("options":[],"state":"pending","title":"Bash"})";
// Counterpart of conversation(): the two values passed there as nullopt have no key here, while
// canSend is written although it is false.
const std::string conversationJSON =
    R"({"agent":"codex","canSend":false,"messages":[{"agent":"codex","createdAt":"2025-03-04T05:06:07Z",)"
    R"("id":"m1","role":"assistant","sessionID":"s1","text":"done"}],"sessionID":"s1",)"
    R"("updatedAt":"2025-03-04T05:06:07Z"})";

VelmoRequest request() { return sampleRequest({.detail = "ls", .createdAt = t0}); }

Conversation conversation() {
  return Conversation("codex", "s1", std::nullopt, std::nullopt, t0,
                      {ConversationMessage("m1", "codex", "s1", ConversationMessage::Role::assistant, "done", t0)},
                      false);
}

// Encodes, checks the exact text, decodes the text again and compares.
template <typename T>
void expectWire(const T& record, const std::string& text) {
  // Both directions are held against the same fixed text. A plain round trip would still pass if
  // encoder and decoder changed a key name together; this one would not.
  EXPECT_EQ(VelmoJSON::encode(record.toJSON()), text);
  EXPECT_EQ(T::fromJSON(VelmoJSON::parse(text)), record) << text;
}

TEST(RemoteResults, EncodeToTheirWireFormAndBack) {
  // The relay settings write their number of seconds even when the mode is always.
  expectWire(RemoteHello{"Desk", "0.1.0", std::nullopt, RelaySettings::always()},
             R"({"mac":"Desk","relay":{"awayAfterSeconds":120,"relayWhen":"always"},"version":"0.1.0"})");
  expectWire(RemoteHello{"Desk", "0.1.0", "0a1b2c3d", std::nullopt}, R"({"mac":"Desk","macID":"0a1b2c3d","version":"0.1.0"})");
  // False and unset are different here: false is written out, whereas the records above leave
  // needsAttention unset and have no such key.
  expectWire(RemoteHello{"Desk", "0.1.0", std::nullopt, std::nullopt, false}, R"({"mac":"Desk","needsAttention":false,"version":"0.1.0"})");
  const std::vector<std::string> agents{"codex"};
  expectWire(RemoteHello{"Desk", "0.1.0", std::nullopt, std::nullopt, std::nullopt,
                         StartOptions(true, agents, {"gemini"}, {StartFolder{"/w/app", t0}})},
             R"({"mac":"Desk","start":{"agents":["codex"],"comingLater":["gemini"],"enabled":true,)"
             R"("folders":[{"lastUsed":"2025-03-04T05:06:07Z","path":"/w/app"}]},"version":"0.1.0"})");
  expectWire(RemoteList{}, R"({"requests":[]})");
  expectWire(RemoteList{{request()}}, R"({"requests":[)" + requestJSON + "]}");
  expectWire(RemoteAnswered{request()}, R"({"request":)" + requestJSON + "}");
  // An empty event list is still written as an array, but an unset messages count is left out. The
  // next record shows that a count of 0 is a value and is written.
  expectWire(RemotePoll{7, {}, std::nullopt}, R"({"cursor":7,"events":[]})");
  expectWire(RemotePoll{7, {RemoteEvent{7, "request.created", request()}}, 0},
             R"({"cursor":7,"events":[{"request":)" + requestJSON + R"(,"seq":7,"type":"request.created"}],"messages":0})");
  expectWire(RemoteConversations{{conversation()}, 3}, R"({"conversations":[)" + conversationJSON + R"(],"version":3})");
  expectWire(RemoteConversation{conversation()}, R"({"conversation":)" + conversationJSON + "}");
  // With no read time the result is an empty object, not an object with a null in it.
  expectWire(RemoteMarkedRead{}, "{}");
  expectWire(RemoteMarkedRead{t0}, R"({"lastReadAt":"2025-03-04T05:06:07Z"})");
  expectWire(RemoteForgotten{false}, R"({"forgotten":false})");
  expectWire(RemoteSent{SendStatus::delivered}, R"({"status":"delivered"})");
  // The initialisers follow the struct, stored first and then push, whereas the text is
  // alphabetical. Both are booleans, so swapping them would compile without complaint.
  expectWire(RemoteLiveTokensAck{true, false}, R"({"push":false,"stored":true})");
}

TEST(RemoteResults, NullOptionalsReadAsAbsent) {
  EXPECT_EQ(RemotePoll::fromJSON(VelmoJSON::parse(R"({"cursor":1,"events":[],"messages":null})")).messages,
            std::nullopt);
  EXPECT_EQ(RemoteMarkedRead::fromJSON(VelmoJSON::parse(R"({"lastReadAt":null})")).lastReadAt, std::nullopt);
  // Four optional fields are null and one key is unknown, yet the result equals a record made from
  // just the name and version.
  const RemoteHello hello =
      RemoteHello::fromJSON(VelmoJSON::parse(R"({"mac":"M","version":"1","macID":null,"relay":null,"needsAttention":null,"start":null,"extra":1})"));
  EXPECT_EQ(hello, (RemoteHello{"M", "1", std::nullopt, std::nullopt}));
}

TEST(RemoteResults, AMissingOrMistypedRequiredValueFailsTheWholeResult) {
  using Decode = std::function<void(const json&)>;
  // The decoders return different types, so each is wrapped in a lambda that drops the result; the
  // table can then hold them all, and what counts is whether they throw.
  const Decode hello = [](const json& v) { RemoteHello::fromJSON(v); };
  const Decode list = [](const json& v) { RemoteList::fromJSON(v); };
  const Decode poll = [](const json& v) { RemotePoll::fromJSON(v); };
  const Decode forgotten = [](const json& v) { RemoteForgotten::fromJSON(v); };
  const Decode sent = [](const json& v) { RemoteSent::fromJSON(v); };
  const Decode conversations = [](const json& v) { RemoteConversations::fromJSON(v); };
  const Decode markRead = [](const json& v) { RemoteMarkedRead::fromJSON(v); };
  // Each text has a single fault. Several lie inside a list element, such as an event without seq,
  // type or request, to show that a bad element is not skipped but fails the list around it.
  const std::pair<Decode, std::string> cases[] = {
      {hello, R"({"version":"1"})"},
      {hello, R"({"mac":"M","version":"1","macID":5})"},
      {hello, R"({"mac":"M","version":"1","needsAttention":1})"},
      {hello, R"({"mac":"M","version":"1","start":{"enabled":true,"agents":[],"comingLater":[]}})"},
      {list, R"({})"},
      {list, R"({"requests":null})"},
      {list, R"({"requests":{}})"},
      {list, R"({"requests":[{"id":"abcdef"}]})"},
      {poll, R"({"events":[]})"},
      {poll, R"({"cursor":1})"},
      {poll, R"({"cursor":1,"events":[{"type":"notice","request":)" + requestJSON + "}]}"},
      {poll, R"({"cursor":1,"events":[{"seq":1,"request":)" + requestJSON + "}]}"},
      {poll, R"({"cursor":1,"events":[{"seq":1,"type":"notice"}]})"},
      {poll, R"({"cursor":1,"events":[],"messages":"2"})"},
      {forgotten, R"({})"},
      {forgotten, R"({"forgotten":null})"},
      {sent, R"({"status":"sent"})"},
      {conversations, R"({"conversations":[]})"},
      {conversations, R"({"conversations":[{"agent":"codex"}],"version":1})"},
      {markRead, R"({"lastReadAt":"yesterday"})"},
      {markRead, R"([])"},
  };
  for (const auto& [decode, text] : cases) {
    // The texts are well-formed JSON, so the error comes from the record's decoder and not from
    // the parser.
    EXPECT_THROW(decode(VelmoJSON::parse(text)), DecodeError) << text;
  }
}

TEST(RemoteResults, ResponsesCarryEitherAResultOrAnError) {
  EXPECT_EQ(VelmoJSON::encode(RemoteResponse<RemoteForgotten>::success({true}).toJSON()),
            R"({"ok":true,"result":{"forgotten":true}})");
  // A failure writes no result, but the template still has to be given a result type.
  EXPECT_EQ(VelmoJSON::encode(RemoteResponse<NoResult>::failure(RemoteErrorCode::unknownOp).toJSON()),
            R"({"error":"unknown_op","ok":false})");
}

}  // namespace
}  // namespace velmo
