/*
 * Checks how conversation events become server-sent event frames and how they are read back from
 * JSON. An event wraps its payload with a type string; sseFrame writes an event line with a fixed
 * name, one data line of JSON and a blank line. Decoding keeps whatever type string it is given,
 * so the type inside the data can differ from the name on the event line. Frames are compared byte
 * for byte, which also fixes the key order.
 */
#include "VelmoShared/Conversations/ConversationEvent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The result is dereferenced at once, so this text has to stay parseable.
const Date t0 = *VelmoJSON::parseDate("2026-01-02T03:04:05Z");

Conversation sample() {
  // The title holds a real line break on purpose: written raw, it would split the data line of the
  // frame.
  Conversation c("claude", "s1", "Build\nand test", "/Users/me/app", t0,
                 {ConversationMessage("m1", "claude", "s1", ConversationMessage::Role::assistant, "ok", t0)}, true);
  c.sendSupport = "live";
  return c;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches would count too.
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ConversationEvent, FrameIsByteExact) {
  const std::string frame = ConversationEvent(sample()).sseFrame();
  EXPECT_EQ(frame,
            "event: conversation.updated\n"
            R"(data: {"conversation":{"agent":"claude","canSend":true,"cwd":"/Users/me/app","messages":[)"
            R"({"agent":"claude","createdAt":"2026-01-02T03:04:05Z","id":"m1","role":"assistant","sessionID":"s1",)"
            R"("text":"ok"}],"sendSupport":"live","sessionID":"s1","title":"Build\nand test",)"
            R"("updatedAt":"2026-01-02T03:04:05Z"},"type":"conversation.updated"})"
            "\n\n");
  // The line break in the title stays escaped: one data line, then the blank line.
  EXPECT_EQ(occurrences(frame, "data: "), 1u);
  // One break ends the event line, one ends the data line and the third makes the blank line that
  // closes the event.
  EXPECT_EQ(occurrences(frame, "\n"), 3u);

  // Ill-formed UTF-8 from an agent still gives a frame, with the bad bytes replaced.
  Conversation bad = sample();
  // The byte 0xFF cannot occur in valid UTF-8, and the JSON library throws on it by default when
  // dumping.
  bad.title = "bad\xff";
  EXPECT_NE(ConversationEvent(bad).sseFrame().find("\"title\":\"bad\uFFFD\""), std::string::npos);
}

TEST(ConversationEvent, DecodesAnyTypeAndAlwaysFramesItsOwnName) {
  ConversationEvent event(sample());
  EXPECT_EQ(event.type, "conversation.updated");
  EXPECT_EQ(ConversationEvent::fromJSON(VelmoJSON::parse(VelmoJSON::encode(event.toJSON()))), event);

  // Changing the type alone makes the decoded event unequal, yet its frame still opens with the
  // fixed name while the data carries the changed type.
  json other = event.toJSON();
  other["type"] = "request.created";
  const ConversationEvent decoded = ConversationEvent::fromJSON(other);
  EXPECT_EQ(decoded.type, "request.created");
  EXPECT_NE(decoded, event);
  EXPECT_TRUE(decoded.sseFrame().starts_with("event: conversation.updated\ndata: {\"conversation\":"));
  EXPECT_TRUE(decoded.sseFrame().ends_with(",\"type\":\"request.created\"}\n\n"));

  // Both keys are required, so leaving out either one is an error, not a default.
  for (const char* key : {"type", "conversation"}) {
    json missing = event.toJSON();
    missing.erase(key);
    EXPECT_THROW(ConversationEvent::fromJSON(missing), DecodeError) << key;
  }
  // A fault inside the nested conversation fails the whole event.
  json badConversation = event.toJSON();
  badConversation["conversation"].erase("canSend");
  EXPECT_THROW(ConversationEvent::fromJSON(badConversation), DecodeError);
  json badType = event.toJSON();
  badType["type"] = 1;
  EXPECT_THROW(ConversationEvent::fromJSON(badType), DecodeError);
}

TEST(ConversationForgottenEvent, FrameIsByteExact) {
  // The third row needs escapes for the quote, the line break and the backslash, while the slash
  // is written as it is.
  struct Case {
    const char* agent;
    const char* sessionID;
    const char* frame;
  } cases[] = {
      {"claude", "s1",
       "event: conversation.forgotten\n"
       R"(data: {"agent":"claude","sessionID":"s1","type":"conversation.forgotten"})"
       "\n\n"},
      {"codex", "abc",
       "event: conversation.forgotten\n"
       R"(data: {"agent":"codex","sessionID":"abc","type":"conversation.forgotten"})"
       "\n\n"},
      {"co\"dex\n", "a/b\\c",
       "event: conversation.forgotten\n"
       R"(data: {"agent":"co\"dex\n","sessionID":"a/b\\c","type":"conversation.forgotten"})"
       "\n\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConversationForgottenEvent(c.agent, c.sessionID).sseFrame(), c.frame) << c.agent;
}

TEST(ConversationForgottenEvent, DecodesAllThreeKeysAndAnyType) {
  const ConversationForgottenEvent event("claude", "s1");
  EXPECT_EQ(event.type, "conversation.forgotten");
  EXPECT_EQ(ConversationForgottenEvent::fromJSON(event.toJSON()), event);
  // The type of the other event is accepted as well: decoding checks that it is present, not what
  // it says.
  const auto other = ConversationForgottenEvent::fromJSON(
      json{{"type", "conversation.updated"}, {"agent", "claude"}, {"sessionID", "s1"}});
  EXPECT_EQ(other.type, "conversation.updated");
  EXPECT_TRUE(other.sseFrame().starts_with("event: conversation.forgotten\n"));
  // Removing one key at a time shows that each is required by itself.
  for (const char* key : {"type", "agent", "sessionID"}) {
    json missing = event.toJSON();
    missing.erase(key);
    EXPECT_THROW(ConversationForgottenEvent::fromJSON(missing), DecodeError) << key;
  }
}

}  // namespace
}  // namespace velmo
