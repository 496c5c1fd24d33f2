// Agents' hook JSON read as conversation events, and what applying each event does to the store.

#include "VelmoCore/Conversations/ConversationHooks.h"

#include "tests/VelmoCore/ConversationStoreFixture.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Text/Text.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace ConversationHooks {

// gtest prints a variant through its alternatives.
std::string shown(const std::optional<std::string>& text) { return text ? "\"" + *text + "\"" : std::string("none"); }
// gtest finds these printers by argument-dependent lookup, so they have to stay in the namespace
// of the event types. Through shown() a missing text prints as none and an empty one as a pair of
// quotes, so a failure message tells the two apart.
void PrintTo(const Reply& e, std::ostream* out) {
  *out << "reply(" << e.sessionID << ", " << shown(e.text) << ", " << shown(e.title) << ", " << shown(e.cwd) << ")";
}
void PrintTo(const UserPrompt& e, std::ostream* out) {
  *out << "userPrompt(" << e.sessionID << ", " << shown(e.text) << ", " << shown(e.cwd) << ")";
}
void PrintTo(const Ended& e, std::ostream* out) { *out << "ended(" << e.sessionID << ")"; }
void PrintTo(const Exchange& e, std::ostream* out) {
  *out << "exchange(" << e.sessionID << ", " << shown(e.user) << ", " << shown(e.text) << ", " << shown(e.title)
       << ", " << shown(e.cwd) << ")";
}
void PrintTo(const Stopped& e, std::ostream* out) { *out << "stopped(" << e.sessionID << ")"; }

}  // namespace ConversationHooks

namespace testing {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;
using namespace ConversationHooks;

// Serialises the hook so that the text overload of effect() has to parse it again, as it would a
// body that came in as text.
std::optional<Effect> effectOf(std::string_view agent, const json& hook) { return effect(agent, hook.dump()); }

// Starts with the listen prefix in its exact letter case. The table also puts it behind "x " and
// lower-cases it, to show when a prompt still counts as carrying a phone message.
const std::string wake = std::string(ListenWake::prefix) + "look at this";

// Each row pairs an agent name and a hook with the effect expected of them. Similar hooks can give
// different effects under different agents: a blank reply is Stopped for codex but nothing for
// gemini and cursor.
TEST(ConversationHooks, EachAgentsEventsGiveTheirEffect) {
  struct Case {
    const char* what;
    std::string agent;
    // nlohmann/json makes an object of a braced list whose elements are all pairs led by a string,
    // and an array otherwise. So the workspace_roots row holds an array of two strings, and the
    // reader has to pass over the empty one to reach "/w/site".
    json hook;
    // No value means the hook is ignored altogether. That differs from Stopped, which still
    // reaches the store, and from a UserPrompt without text, which still marks the session as
    // working.
    std::optional<Effect> expected;
  };
  // In the expected effects a Reply lists session, text, title and folder, and an Exchange puts
  // the user's text before the reply. The title is the last part of the folder, so "/p/proj" gives
  // "proj"; an empty or absent folder leaves both unset.
  const Case cases[] = {
      // Claude Code, Codex and Qwen.
      {"a stop with a reply, kept as sent", "claude",
       {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", "/p/proj"}, {"last_assistant_message", "  Done.\n"}},
       Reply{"s1", "  Done.\n", "proj", "/p/proj"}},
      {"a stop with a blank reply", "codex",
       {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"last_assistant_message", " \n\t"}}, Stopped{"s1"}},
      {"a stop whose reply is not text", "qwen",
       {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"last_assistant_message", 3}}, Stopped{"s1"}},
      {"a prompt", "claude",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", "next"}, {"cwd", "/p"}},
       UserPrompt{"s1", "next", "/p"}},
      {"an empty prompt is still a text", "codex",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", ""}}, UserPrompt{"s1", "", {}}},
      {"a prompt that is a number", "claude",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", 7}}, UserPrompt{"s1", {}, {}}},
      {"a prompt carrying a phone message", "qwen",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", "x " + wake}},
       UserPrompt{"s1", {}, {}}},
      {"the prefix in other letter case is a prompt like any", "claude",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", Text::lowercased(wake)}},
       UserPrompt{"s1", Text::lowercased(wake), {}}},
      {"a session's end", "claude", {{"hook_event_name", "SessionEnd"}, {"session_id", "s1"}}, Ended{"s1"}},
      {"event names are case-sensitive", "claude", {{"hook_event_name", "stop"}, {"session_id", "s1"}}, std::nullopt},
      {"an event gemini alone sends", "claude",
       {{"hook_event_name", "AfterAgent"}, {"session_id", "s1"}, {"prompt_response", "hi"}}, std::nullopt},
      {"an empty folder is none", "claude",
       {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", ""}, {"last_assistant_message", "ok"}},
       Reply{"s1", "ok", {}, {}}},
      {"an empty event name is still a string", "claude", {{"hook_event_name", ""}, {"session_id", "s1"}},
       std::nullopt},
      {"a session id of 129 bytes", "claude",
       {{"hook_event_name", "SessionEnd"}, {"session_id", std::string(129, 'a')}}, std::nullopt},
      {"a session id beginning with a dot", "codex", {{"hook_event_name", "SessionEnd"}, {"session_id", ".s"}},
       std::nullopt},

      // Gemini.
      {"a whole turn", "gemini",
       {{"hook_event_name", "AfterAgent"}, {"session_id", "g1"}, {"prompt", "why?"}, {"prompt_response", "because"},
        {"cwd", "/w/app"}},
       Exchange{"g1", "why?", "because", "app", "/w/app"}},
      {"a blank prompt records only the reply", "gemini",
       {{"hook_event_name", "AfterAgent"}, {"session_id", "g1"}, {"prompt", " "}, {"prompt_response", "because"}},
       Exchange{"g1", {}, "because", {}, {}}},
      {"a blank reply gives nothing", "gemini",
       {{"hook_event_name", "AfterAgent"}, {"session_id", "g1"}, {"prompt", "why?"}, {"prompt_response", "\n"}},
       std::nullopt},
      {"gemini's session end", "gemini", {{"hook_event_name", "SessionEnd"}, {"session_id", "g1"}}, Ended{"g1"}},
      {"gemini's prompt gives nothing", "gemini",
       {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "g1"}, {"prompt", "hi"}}, std::nullopt},

      // Cursor.
      {"a reply, the folder from the workspace roots", "cursor",
       {{"hook_event_name", "afterAgentResponse"}, {"conversation_id", "u1"}, {"session_id", "other"}, {"text", "ok"},
        {"workspace_roots", {"", "/w/site"}}},
       Reply{"u1", "ok", "site", "/w/site"}},
      {"the session id when the conversation id is empty", "cursor",
       {{"hook_event_name", "sessionEnd"}, {"conversation_id", ""}, {"session_id", "u2"}}, Ended{"u2"}},
      {"a blank reply gives nothing", "cursor",
       {{"hook_event_name", "afterAgentResponse"}, {"conversation_id", "u1"}, {"text", "  "}}, std::nullopt},
      {"a stop, whatever it carries", "cursor",
       {{"hook_event_name", "stop"}, {"conversation_id", "u1"}, {"status", "aborted"}, {"text", "x"}}, Stopped{"u1"}},
      {"Cursor's stop is lower case", "cursor", {{"hook_event_name", "Stop"}, {"conversation_id", "u1"}},
       std::nullopt},

      // Grok.
      {"a finished turn", "grok",
       {{"hook_event_name", "Stop"}, {"sessionId", "k1"}, {"reason", "end_turn"}, {"lastAssistantMessage", "done"},
        {"cwd", "/g/tool"}},
       Reply{"k1", "done", "tool", "/g/tool"}},
      {"a reason that is not text counts as end_turn", "grok",
       {{"hook_event_name", "Stop"}, {"session_id", "k1"}, {"reason", 5}, {"last_assistant_message", "done"}},
       Reply{"k1", "done", {}, {}}},
      {"another reason stops, reply or not", "grok",
       {{"hook_event_name", "Stop"}, {"sessionId", "k1"}, {"reason", "max_turns"}, {"lastAssistantMessage", "done"}},
       Stopped{"k1"}},
      {"a camel-case reply that is not text hides the other", "grok",
       {{"hook_event_name", "Stop"}, {"sessionId", "k1"}, {"lastAssistantMessage", 42},
        {"last_assistant_message", "done"}},
       Stopped{"k1"}},
      {"a sub-agent's hook, even with null", "grok",
       {{"hook_event_name", "Stop"}, {"sessionId", "k1"}, {"subagentType", nullptr}, {"lastAssistantMessage", "x"}},
       std::nullopt},
      {"a cancelled stop", "grok", {{"hook_event_name", "StopCancelled"}, {"sessionId", "k1"}}, Stopped{"k1"}},
      {"a prompt is never tested for the wake-up", "grok",
       {{"hook_event_name", "UserPromptSubmit"}, {"sessionId", "k1"}, {"prompt", wake}}, UserPrompt{"k1", wake, {}}},
      {"grok's session end", "grok", {{"hook_event_name", "SessionEnd"}, {"sessionId", "k1"}}, Ended{"k1"}},

      // Agents whose turns are not read.
      {"hermes", "hermes", {{"hook_event_name", "Stop"}, {"session_id", "h1"}, {"last_assistant_message", "x"}},
       std::nullopt},
      {"copilot", "copilot", {{"hook_event_name", "Stop"}, {"session_id", "s1"}}, std::nullopt},
      {"agent names are case-sensitive", "Claude", {{"hook_event_name", "Stop"}, {"session_id", "s1"}},
       std::nullopt},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's
  // description in the output says which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(effectOf(c.agent, c.hook), c.expected) << c.what;
    // The route hands over the hook it parsed once; the reading is the same.
    EXPECT_EQ(effect(c.agent, &c.hook), c.expected) << c.what;
  }
}

// Malformed input has to come back as no effect, with no exception reaching the caller, whichever
// agent's reading is used.
TEST(ConversationHooks, WhatIsNotAJSONObjectGivesNothing) {
  for (const char* agent : {"claude", "gemini", "cursor", "grok"}) {
    // The bodies are refused for different reasons: nothing to parse, a parse error, an array, a
    // bare string, and lastly an object with a session id whose event name is a number.
    for (const char* body : {"", "not json", "[]", "\"Stop\"", "{\"hook_event_name\":1,\"session_id\":\"s\"}"}) {
      EXPECT_EQ(effect(agent, std::string_view(body)), std::nullopt) << agent << " " << body;
    }
    // The cast names the overload for an already parsed hook. A null pointer there stands for no
    // hook at all and gives no effect.
    EXPECT_EQ(effect(agent, static_cast<const json*>(nullptr)), std::nullopt) << agent;
  }
}

// Takes hooks all the way into the fixture's store, so reading and applying an event are checked
// together through what the stored conversation then shows.
class ConversationHooksApply : public ConversationStoreTest {
 protected:
  void hook(std::string_view agent, const json& body) {
    // A hook without an effect leaves the store alone and reports nothing. A misspelt event name
    // in a test would therefore surface only at a later check of the conversation.
    if (const auto found = effectOf(agent, body)) apply(*found, agent, *store);
  }
};

// Follows one session through a reply, a prompt, a bare stop, a wake-up prompt and its end. Each
// step builds on the state the last one left, so their order matters.
TEST_F(ConversationHooksApply, ARepliedStopAndAPromptShowAsAChatWithItsWorkingState) {
  hook("claude", {{"hook_event_name", "Stop"}, {"session_id", "s1"}, {"cwd", "/t/proj"},
                  {"last_assistant_message", "  Done.\n"}});
  // This is a snapshot, so c has to be fetched again after later hooks. The reply that effect()
  // passes on untouched is trimmed by now: "  Done.\n" is kept as "Done.".
  Conversation c = stored();
  ASSERT_EQ(c.messages.size(), 1u);
  EXPECT_EQ(c.messages[0].text(), "Done.");
  EXPECT_EQ(c.title, "proj");
  EXPECT_EQ(c.activity, (SessionActivity{Activity::done, clock.date()}));

  // The 600 s wait is far longer than the time this test lets pass, so its timeout cannot be what
  // ends it.
  auto listening = loop.start(store->listen("claude", "s1", 600s, "L1"));
  advance(1s);
  // Applying a prompt ends the wait as well as recording the text. The second that has passed
  // shows that the working state is dated by the prompt and not by the earlier reply.
  hook("claude", {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", "next"}});
  // Lets the cancelled wait run to its end before its result is read.
  loop.settle();
  ASSERT_TRUE(listening.done());
  EXPECT_EQ(listening.value(), ConversationStore::ListenOutcome::cancelled());
  c = stored();
  EXPECT_EQ(c.messages.back().text(), "next");
  EXPECT_EQ(c.messages.back().role(), Role::user);
  EXPECT_EQ(c.activity, (SessionActivity{Activity::working, clock.date()}));
  EXPECT_EQ(c.listening, false);

  // A stop without a reply ends the turn; the session's end stops a working one.
  hook("claude", {{"hook_event_name", "Stop"}, {"session_id", "s1"}});
  // Nothing was taken from the queue beforehand, so no continuation window keeps the session
  // working here.
  EXPECT_EQ(stored().activity->state, Activity::done);
  hook("claude", {{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s1"}, {"prompt", wake}});
  // The wake-up text is not stored as something the user said, so the count stays at two, "Done."
  // and "next". The session turns to working all the same.
  EXPECT_EQ(stored().messages.size(), 2u);
  EXPECT_EQ(stored().activity->state, Activity::working);
  // Moves the clock so that the date of the session's end can be told from that of the prompt.
  advance(1s);
  hook("claude", {{"hook_event_name", "SessionEnd"}, {"session_id", "s1"}});
  EXPECT_EQ(stored().activity, (SessionActivity{Activity::done, clock.date()}));
}

// A single gemini hook carries both sides of the turn, so applying it has to add two messages, in
// the order they were said.
TEST_F(ConversationHooksApply, AWholeTurnRecordsThePromptThenTheReply) {
  hook("gemini", {{"hook_event_name", "AfterAgent"}, {"session_id", "g1"}, {"prompt", "why?"},
                  {"prompt_response", "because"}, {"cwd", "/w/app"}});
  const Conversation c = stored("g1", "gemini");
  ASSERT_EQ(c.messages.size(), 2u);
  EXPECT_EQ(c.messages[0].role(), Role::user);
  EXPECT_EQ(c.messages[0].text(), "why?");
  EXPECT_EQ(c.messages[1].text(), "because");
  EXPECT_EQ(c.title, "app");
}

// A session that has just been handed queued messages carries on with them, so a stop that follows
// closely does not mean it is finished. The store holds to that for continuationWindow.
TEST_F(ConversationHooksApply, AStopRightAfterPhoneMessagesWereTakenLeavesTheSessionWorking) {
  hook("codex", {{"hook_event_name", "Stop"}, {"session_id", "c1"}, {"last_assistant_message", "first"}});
  store->enqueue("codex", "c1", "carry on");
  // The take itself turns the session to working and starts the window at the current time.
  store->takeQueued("codex", "c1");
  // No time has passed since the take, so this stop falls inside the window and changes nothing.
  hook("codex", {{"hook_event_name", "Stop"}, {"session_id", "c1"}});
  EXPECT_EQ(stored("c1", "codex").activity->state, Activity::working);
  // One second past the window, the very same hook counts again and ends the turn.
  advance(ConversationStore::continuationWindow + 1s);
  hook("codex", {{"hook_event_name", "Stop"}, {"session_id", "c1"}});
  EXPECT_EQ(stored("c1", "codex").activity->state, Activity::done);
}

}  // namespace
}  // namespace testing
}  // namespace velmo
