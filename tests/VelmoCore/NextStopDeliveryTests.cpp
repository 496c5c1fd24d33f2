/*
 * Table-driven checks of two functions that together answer an agent's stop hook: session decides
 * from the agent name and raw hook text which session the turn belongs to, and output turns a list
 * of messages into the JSON that agent reads. Both return an optional, and an empty one means
 * there is nothing to deliver. Results are compared as exact text, so a change in key order or
 * spacing fails here too.
 */
#include "VelmoCore/Messaging/NextStopDelivery.h"

#include "VelmoShared/Conversations/ListenWake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

struct SessionCase {
  std::string agent;
  std::string hook;
  std::optional<std::string> session;
};

// The event name is compared exactly and differs per agent: codex needs "Stop", cursor needs
// "stop" together with status "completed". For cursor conversation_id wins, so u1 is returned
// although s9 is present; s9 is used once conversation_id is empty.
TEST(NextStopDelivery, OnlyAFinishedTurnOfCodexOrCursorNamesItsSession) {
  // Every character here is an ordinary letter, so the id can be rejected only for its length.
  const std::string longID(200, 'x');
  const SessionCase cases[] = {
      {"codex", R"({"hook_event_name":"Stop","session_id":"c1"})", "c1"},
      {"codex", R"({"hook_event_name":"stop","session_id":"c1"})", std::nullopt},
      {"codex", R"({"hook_event_name":"UserPromptSubmit","session_id":"c1"})", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop","session_id":1})", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop"})", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop","session_id":""})", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop","session_id":".hidden"})", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop","session_id":")" + longID + R"("})", std::nullopt},
      {"cursor", R"({"hook_event_name":"stop","status":"completed","conversation_id":"u1","session_id":"s9"})", "u1"},
      {"cursor", R"({"hook_event_name":"stop","status":"completed","conversation_id":"","session_id":"s9"})", "s9"},
      {"cursor", R"({"hook_event_name":"stop","status":"aborted","conversation_id":"u1"})", std::nullopt},
      {"cursor", R"({"hook_event_name":"stop","conversation_id":"u1"})", std::nullopt},
      {"cursor", R"({"hook_event_name":"Stop","status":"completed","conversation_id":"u1"})", std::nullopt},
      {"cursor", R"({"hook_event_name":"stop","status":"completed"})", std::nullopt},
      // Not an object, not JSON, another agent.
      {"codex", R"(["Stop","c1"])", std::nullopt},
      {"codex", R"({"hook_event_name":"Stop","session_id":"c1")", std::nullopt},
      {"codex", "", std::nullopt},
      {"claude", R"({"hook_event_name":"Stop","session_id":"c1"})", std::nullopt},
      {"gemini", R"({"hook_event_name":"Stop","session_id":"c1"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextStopDelivery::session(c.agent, c.hook), c.session) << c.agent << " " << c.hook;
  }
}

struct OutputCase {
  std::string agent;
  std::vector<std::string> messages;
  std::optional<std::string> output;
};

TEST(NextStopDelivery, WritesEachAgentsAnswerWithThePrefixedTrimmedMessages) {
  // The prefix goes unescaped into the expected JSON below, so it must hold no quote, backslash or
  // control character, or these rows stop matching.
  const std::string p(ListenWake::prefix);
  // The \n inside the raw strings is a JSON escape, not a line break. In the first row " b\n" is
  // trimmed to "b", each message gets its own prefix, and a blank line joins the two.
  const OutputCase cases[] = {
      {"codex", {"a", " b\n"}, R"({"decision":"block","reason":")" + p + R"(a\n\n)" + p + R"(b"})"},
      {"cursor", {"look at src/main.cpp"}, R"({"followup_message":")" + p + R"(look at src/main.cpp"})"},
      // Blank messages are left out; with none left there is no answer and the agent stops.
      {"cursor", {" \n", "x", "\t"}, R"({"followup_message":")" + p + R"(x"})"},
      {"codex", {" \n", "\r\n"}, std::nullopt},
      {"codex", {}, std::nullopt},
      // Quotes and line breaks inside a message are escaped JSON.
      {"codex", {"say \"hi\"\nthen go"}, R"({"decision":"block","reason":")" + p + R"(say \"hi\"\nthen go"})"},
      {"claude", {"a"}, std::nullopt},
      {"hermes", {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextStopDelivery::output(c.agent, c.messages), c.output) << c.agent;
  }
}

}  // namespace
}  // namespace velmo
