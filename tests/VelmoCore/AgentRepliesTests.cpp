// The bytes each agent reads back: allow, deny with and without a note, and "{}" for every
// answer that leaves the decision to the agent.

#include "AdapterTesting.h"

#include "VelmoCore/Adapters/AmpAdapter.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/DevinAdapter.h"
#include "VelmoCore/Adapters/KiloAdapter.h"
#include "VelmoCore/Adapters/KiroAdapter.h"
#include "VelmoCore/Adapters/OpenCodeAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using D = VelmoAnswer::Decision;
using Render = std::string (*)(const std::optional<VelmoAnswer>&);

// One row per adapter, holding the exact text its render function must return. The comparison is
// on strings, not parsed JSON, and the expected objects have their keys in alphabetical order, so
// the same JSON in another order would fail.
struct Agent {
  const char* name;
  Render render;
  // Expected for a bare allow and also for one carrying a text and a note.
  const char* allow;
  // A deny with neither note nor text.
  const char* deny;
  // A deny with a text and a note holding a slash.
  const char* denyWithNote;
};

// Both table-driven tests walk these rows, so a new adapter added here gets the allow, deny and
// undecided checks together.
const Agent agents[] = {
    {"cursor", CursorAdapter::render, R"~({"permission":"allow"})~",
     R"~({"agent_message":"Denied from phone","permission":"deny","user_message":"Denied from your iPhone (Velmo Dassik)"})~",
     R"~({"agent_message":"The user denied this from their phone: not /etc","permission":"deny","user_message":"Denied from your iPhone (Velmo Dassik): not /etc"})~"},
    {"devin", DevinAdapter::render, R"~({"decision":"approve"})~", R"~({"decision":"block","reason":"Denied from phone"})~",
     R"~({"decision":"block","reason":"The user denied this from their phone: not /etc"})~"},
    {"antigravity", AntigravityAdapter::render, R"~({"decision":"auto_approve"})~",
     R"~({"decision":"deny","reason":"Denied from phone"})~",
     R"~({"decision":"deny","reason":"The user denied this from their phone: not /etc"})~"},
    {"amp", AmpAdapter::render, R"~({"action":"allow"})~",
     R"~({"action":"reject-and-continue","message":"Denied from phone"})~",
     R"~({"action":"reject-and-continue","message":"The user denied this from their phone: not /etc"})~"},
    {"opencode", OpenCodeAdapter::render, R"~({"effect":"allow"})~", R"~({"effect":"deny","message":"Denied from phone"})~",
     R"~({"effect":"deny","message":"The user denied this from their phone: not /etc"})~"},
    {"kilo", KiloAdapter::render, R"~({"reply":"once"})~", R"~({"message":"Denied from phone","reply":"reject"})~",
     R"~({"message":"The user denied this from their phone: not /etc","reply":"reject"})~"},
    {"kiro", KiroAdapter::render, R"~({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})~",
     R"~({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from phone"}}})~",
     R"~({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"The user denied this from their phone: not /etc"}}})~"},
};

TEST(AgentReplies, AllowAndDenyByteForByte) {
  for (const auto& agent : agents) {
    SCOPED_TRACE(agent.name);
    EXPECT_EQ(agent.render(answer(D::allow)), agent.allow);
    // The text and the note that come with an allow must leave no trace in the reply.
    EXPECT_EQ(agent.render(answer(D::allow, "sure", "fine")), agent.allow);
    EXPECT_EQ(agent.render(answer(D::deny)), agent.deny);
    // An empty text counts as no text, so the reply falls back to "Denied from phone" instead of
    // sending a blank reason.
    EXPECT_EQ(agent.render(answer(D::deny, "")), agent.deny);
    // The note wins over the text and is trimmed: "  not /etc \n" ends up as "not /etc" after the
    // fixed prefix, with its slash unescaped.
    EXPECT_EQ(agent.render(answer(D::deny, "ignored for the note", "  not /etc \n")), agent.denyWithNote);
  }
}

// The middle step of the fallback: note, then answer text, then the fixed phrase. A note of one
// space is blank after trimming and so counts as missing, and the text goes out without the "The
// user denied this" prefix.
TEST(AgentReplies, DenyWithoutNoteGivesTheAnswerText) {
  // Cursor tells the user the fixed text and the agent the reason.
  EXPECT_EQ(CursorAdapter::render(answer(D::deny, "use the staging db", " ")),
            R"~({"agent_message":"use the staging db","permission":"deny","user_message":"Denied from your iPhone (Velmo Dassik)"})~");
  // Here the note is left out altogether, which must give the same result as a blank one.
  EXPECT_EQ(DevinAdapter::render(answer(D::deny, "use the staging db")),
            R"~({"decision":"block","reason":"use the staging db"})~");
}

TEST(AgentReplies, EveryOtherAnswerLeavesTheDecisionToTheAgent) {
  for (const auto& agent : agents) {
    // The pair's name goes into the failure message, so a failing combination of agent and answer
    // can be told apart from the rest.
    for (const auto& [name, undecided] : undecidedAnswers()) {
      EXPECT_EQ(agent.render(undecided), "{}") << agent.name << ": " << name;
    }
  }
}

}  // namespace
}  // namespace velmo
