/*
 * Feeds raw stream text to SSEParser and checks the items that come out, then checks how those
 * items are decoded into hub events. The parser keeps unfinished lines and blocks between feeds,
 * so one parser must see all chunks of a stream in order. Its items are either comments or events
 * with an optional name and data. HubEvent::decode goes by the type inside the JSON and ignores
 * the frame's name, while the conversation decoders need both to match.
 */
#include "VelmoBridgeCore/Hub/HubEvent.h"
#include "VelmoBridgeCore/Hub/SSEParser.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using testing::pendingRequest;

// Uses one parser for all the chunks, so a line, line ending or character cut between two of them
// is put together again.
std::vector<SSEItem> fedWhole(const std::vector<std::string>& chunks) {
  SSEParser parser;
  std::vector<SSEItem> out;
  for (const std::string& chunk : chunks) {
    for (SSEItem& item : parser.feed(chunk)) out.push_back(std::move(item));
  }
  return out;
}

// Puts a feed boundary after every byte, which tries each possible split of the stream, including
// inside CR LF pairs and multi-byte characters.
std::vector<SSEItem> fedByteByByte(const std::vector<std::string>& chunks) {
  SSEParser parser;
  std::vector<SSEItem> out;
  for (const std::string& chunk : chunks) {
    for (const char c : chunk) {
      // The parser is given a view of this local byte, which is gone after the step, so it has to
      // copy whatever it keeps.
      const std::uint8_t byte = static_cast<std::uint8_t>(c);
      for (SSEItem& item : parser.feed(std::span(&byte, 1))) out.push_back(std::move(item));
    }
  }
  return out;
}

// No name and an empty name are different values: a block without an event field gives nullopt,
// while "event:" gives "".
SSEItem event(std::optional<std::string> name, std::string data) {
  return SSEItem::event(std::move(name), std::move(data));
}
SSEItem comment(std::string text) { return SSEItem::comment(std::move(text)); }

TEST(SSEParser, ReadsTheStreamTheSameWholeAndOneByteAtATime) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // fed in turn
    std::vector<SSEItem> items;
  };
  // In the split CR LF case the CR ends "data: a" at once. The LF that opens the next feed belongs
  // to that CR; counted as a line end of its own it would be a blank line and dispatch "a" too
  // early. The same holds for the last LF, so the result is one event, "a\nb". A blank line
  // dispatches a block only if it has a data field, even an empty one, and it clears the name
  // either way.
  const std::vector<Case> cases = {
      {"two data lines", {"data: a\ndata: b\n\n"}, {event(std::nullopt, "a\nb")}},
      {"event without data forgets its name", {"event: x\n\ndata: y\n\n"}, {event(std::nullopt, "y")}},
      {"empty name is a name", {"event:\ndata: y\n\n"}, {event("", "y")}},
      {"bare data", {"data\n\n"}, {event(std::nullopt, "")}},
      {"data with nothing after the colon", {"data:\n\n"}, {event(std::nullopt, "")}},
      {"one leading space removed", {"data:  two\n\n"}, {event(std::nullopt, " two")}},
      {"value without a space", {"data:x\n\n"}, {event(std::nullopt, "x")}},
      {"last event field wins", {"event: a\nevent: b\ndata: c\n\n"}, {event("b", "c")}},
      {"comment at once", {": hello \n"}, {comment("hello")}},
      {"comment of a colon alone", {":\n"}, {comment("")}},
      {"comment trims tabs and spaces only", {":\t ping \u3000\t\n"}, {comment("ping")}},
      {"comment inside a block", {"event: x\n: note\ndata: y\n\n"}, {comment("note"), event("x", "y")}},
      {"id, retry and other fields change nothing",
       {"id: 1\nretry: 10\nData: no\n data: no\nfoo\ndata: y\n\n"},
       {event(std::nullopt, "y")}},
      {"CR LF split across feeds", {"data: a\r", "\ndata: b\r\n\r", "\n"}, {event(std::nullopt, "a\nb")}},
      {"CR CR dispatches", {"data: a\r\r"}, {event(std::nullopt, "a")}},
      {"LF LF dispatches", {"event: e\ndata: a\n\n"}, {event("e", "a")}},
      {"CR then LF in another line", {"data: a\r\n\n"}, {event(std::nullopt, "a")}},
      {"a character split across feeds", {"data: \xC3", "\xA9\n\n"}, {event(std::nullopt, "\u00E9")}},
      {"bad bytes become U+FFFD",
       {"data: a\xFF"
        "b\xC3\n\n"},
       {event(std::nullopt, "a\uFFFDb\uFFFD")}},
      {"unfinished line dropped", {"data: a\n\ndata: b"}, {event(std::nullopt, "a")}},
      {"unfinished block dropped", {"data: a\n"}, {}},
      {"the hub's frames",
       {": connected\n\nevent: request.created\ndata: {}\n\n: ping\n\n"},
       {comment("connected"), event("request.created", "{}"), comment("ping")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fedWhole(c.chunks), c.items);
    EXPECT_EQ(fedByteByByte(c.chunks), c.items);
  }
}

TEST(SSEParser, ReturnsOnlyWhatEachFeedCompleted) {
  SSEParser parser;
  // An event is complete only at the blank line. The first feed leaves an open line, the second
  // ends it, and the third starts with the blank line that releases "a" while holding back "b"
  // until the last feed.
  EXPECT_TRUE(parser.feed("data: a").empty());
  EXPECT_TRUE(parser.feed("\n").empty());
  EXPECT_EQ(parser.feed("\ndata: b\n"), (std::vector<SSEItem>{event(std::nullopt, "a")}));
  EXPECT_EQ(parser.feed("\n"), (std::vector<SSEItem>{event(std::nullopt, "b")}));
}

// Takes the type as plain text, so the tests can build frames with types the bridge does not know.
std::string requestFrame(const std::string& type, const VelmoRequest& request) {
  return VelmoJSON::encode(nlohmann::json{{"type", type}, {"request", request.toJSON()}});
}

TEST(HubEvent, ReadsTheJSONWhateverTheFrameIsCalled) {
  const VelmoRequest request = pendingRequest("abc");
  const std::string data = requestFrame("request.created", request);
  // The matching name, no name and a wrong name all have to give the same event.
  for (const std::optional<std::string>& name : {std::optional<std::string>("request.created"),
                                                 std::optional<std::string>(), std::optional<std::string>("other")}) {
    const std::optional<HubEvent> decoded = HubEvent::decode(event(name, data));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, HubEvent(HubEvent::Kind::created, request));
  }
  // The same JSON in a comment is no event, and neither is an event without a request or with text
  // that is not JSON.
  EXPECT_FALSE(HubEvent::decode(comment(data)));
  EXPECT_FALSE(HubEvent::decode(event("request.created", "{\"type\":\"request.created\"}")));
  EXPECT_FALSE(HubEvent::decode(event("request.created", "not json")));
  const Conversation conversation("claude", "s1", std::nullopt, std::nullopt, testing::date(100), {}, true);
  // A valid conversation event carries no request, so this decoder turns it down and leaves it to
  // decodeConversationEvent.
  EXPECT_FALSE(
      HubEvent::decode(event("conversation.updated", VelmoJSON::encode(ConversationEvent(conversation).toJSON()))));
}

// The kind is read once from the JSON's type; one the bridge does not know is other, still an
// event, so that a kind the hub adds later reaches the callers, which pass it by.
TEST(HubEvent, ReadsItsKindFromTheTypeAndKeepsAnUnknownOneAsOther) {
  const VelmoRequest request = pendingRequest("abc");
  // The match is exact, including case: "Request.Created" and the empty string are both read as
  // other.
  const std::pair<std::string, HubEvent::Kind> cases[] = {
      {"request.created", HubEvent::Kind::created}, {"request.resolved", HubEvent::Kind::resolved},
      {"notice", HubEvent::Kind::notice},           {"request.updated", HubEvent::Kind::other},
      {"Request.Created", HubEvent::Kind::other},   {"", HubEvent::Kind::other},
  };
  for (const auto& [type, kind] : cases) {
    const std::optional<HubEvent> decoded = HubEvent::decode(event(type, requestFrame(type, request)));
    ASSERT_TRUE(decoded) << type;
    EXPECT_EQ(*decoded, HubEvent(kind, request)) << type;
  }
  // An unknown type has to be a string to count as other; a number makes the whole frame
  // undecodable.
  EXPECT_FALSE(HubEvent::decode(
      event("request.created", VelmoJSON::encode(nlohmann::json{{"type", 1}, {"request", request.toJSON()}}))));
}

TEST(HubEvent, ConversationEventsNeedTheFrameNameAndTheirType) {
  const Conversation conversation("claude", "s1", std::nullopt, std::nullopt, testing::date(100), {}, true);
  nlohmann::json updated = ConversationEvent(conversation).toJSON();
  const std::string data = VelmoJSON::encode(updated);
  ASSERT_TRUE(decodeConversationEvent(event("conversation.updated", data)));
  EXPECT_EQ(decodeConversationEvent(event("conversation.updated", data))->conversation, conversation);
  EXPECT_FALSE(decodeConversationEvent(event(std::nullopt, data)));
  EXPECT_FALSE(decodeConversationEvent(event("conversation.forgotten", data)));
  // Changes the type alone and keeps the right frame name, so the type must be what causes the
  // refusal.
  updated["type"] = "conversation.changed";
  EXPECT_FALSE(decodeConversationEvent(event("conversation.updated", VelmoJSON::encode(updated))));

  nlohmann::json forgotten = ConversationForgottenEvent("codex", "s2").toJSON();
  const std::optional<ConversationForgottenEvent> decoded =
      decodeConversationForgottenEvent(event("conversation.forgotten", VelmoJSON::encode(forgotten)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->agent, "codex");
  EXPECT_EQ(decoded->sessionID, "s2");
  // The forgotten event is held to the same two conditions: here the frame name is wrong, and
  // below it the type.
  EXPECT_FALSE(decodeConversationForgottenEvent(event("conversation.updated", VelmoJSON::encode(forgotten))));
  forgotten["type"] = "conversation.updated";
  EXPECT_FALSE(decodeConversationForgottenEvent(event("conversation.forgotten", VelmoJSON::encode(forgotten))));
  EXPECT_FALSE(decodeConversationForgottenEvent(comment("conversation.forgotten")));
}

}  // namespace
}  // namespace velmo
