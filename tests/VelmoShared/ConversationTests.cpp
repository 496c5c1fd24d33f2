/*
 * Pins down how a conversation becomes JSON and back, and what is worked out from its fields:
 * delivery, permission to send, unread state, title, freshness and working time. Small builders
 * make either a bare conversation or one with its optional fields filled in; a test changes one
 * aspect of it and compares the result with a table. Times are offsets from one shared
 * whole-second instant, so a case can be read as seconds before or after it. The last tests check
 * the agent lists that supply default delivery, and the activity value that a conversation
 * carries.
 */
#include "VelmoShared/Conversations/Conversation.h"

#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/MessagingSettings.h"

#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <unordered_set>

namespace velmo {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Role = ConversationMessage::Role;
using Activity = SessionActivity::State;

// The parse result is dereferenced unchecked, so the text must be a date that parses.
Date at(std::string_view text) { return *VelmoJSON::parseDate(text); }
// A whole second on purpose: encoding drops fractions, so a base with one would not survive a
// round trip and the equality checks would fail.
const Date t0 = at("2026-01-02T03:04:05Z");

// Agent and session match those of conversation(), and the text is built from the creation time,
// so messages made for different instants also differ in text.
ConversationMessage message(std::string id, Role role, Date createdAt,
                            std::optional<DeliveryStatus> delivery = std::nullopt) {
  return ConversationMessage(std::move(id), "claude", "s1", role,
                             "text " + std::to_string(createdAt.time_since_epoch().count()), createdAt, std::nullopt,
                             std::nullopt, std::move(delivery));
}

// The bare form: optional fields unset, no messages, and canSend false, which tests rely on as a
// starting point before they set the one field they are about.
Conversation conversation(std::string agent = "claude") {
  return Conversation(std::move(agent), "s1", std::nullopt, std::nullopt, t0, {}, false);
}

// Activity, delivery, read mark, listening and second message take t0 plus 1, 2, 3, 4 and 5
// seconds, so two dates swapped in encoding or decoding would show up as a difference.
Conversation fullConversation() {
  Conversation c("claude", "s-1", "Fix the build", "/Users/me/app", t0,
                 {ConversationMessage("m1", "claude", "s-1", Role::user, "Line one\nand \"two\"", t0,
                                      std::vector<std::string>{"img-1.jpg"}, "c-1",
                                      DeliveryStatus(DeliveryStatus::State::delivered, t0 + 2s)),
                  ConversationMessage("m2", "claude", "s-1", Role::assistant, "Done \u2713", t0 + 5s, std::nullopt,
                                      std::nullopt, std::nullopt, TurnOutcome::interrupted)},
                 true, SessionActivity{Activity::working, t0 + 1s}, t0 + 3s, "live");
  // These fields are not among the constructor arguments used above, so they are assigned
  // afterwards.
  c.queued = 2;
  c.startID = "st-9";
  c.listening = true;
  c.listeningAt = t0 + 4s;
  return c;
}

TEST(ConversationJSON, EncodesByteExact) {
  // Unset optionals are left out instead of written as null, while an empty message list and a
  // false canSend are still written, since decoding requires both keys.
  EXPECT_EQ(VelmoJSON::encode(conversation().toJSON()),
            R"({"agent":"claude","canSend":false,"messages":[],"sessionID":"s1","updatedAt":"2026-01-02T03:04:05Z"})");
  // Keys come out in alphabetical order at each level, slashes stay unescaped and the check mark
  // is plain UTF-8. The expected text is a raw string, so its \n is a backslash and a letter, as
  // JSON escapes a newline. The second message shows that unset message fields are left out as
  // well.
  EXPECT_EQ(VelmoJSON::encode(fullConversation().toJSON()),
            R"({"activity":{"since":"2026-01-02T03:04:06Z","state":"working"},"agent":"claude","canSend":true,)"
            R"("cwd":"/Users/me/app","lastReadAt":"2026-01-02T03:04:08Z","listening":true,)"
            R"("listeningAt":"2026-01-02T03:04:09Z","messages":[)"
            R"({"agent":"claude","clientID":"c-1","createdAt":"2026-01-02T03:04:05Z",)"
            R"("delivery":{"at":"2026-01-02T03:04:07Z","state":"delivered"},"id":"m1","images":["img-1.jpg"],)"
            R"("role":"user","sessionID":"s-1","text":"Line one\nand \"two\""},)"
            R"({"agent":"claude","createdAt":"2026-01-02T03:04:10Z","id":"m2","outcome":"interrupted",)"
            R"("role":"assistant","sessionID":"s-1","text":"Done ✓"}],)"
            R"("queued":2,"sendSupport":"live","sessionID":"s-1","startID":"st-9","title":"Fix the build",)"
            R"("updatedAt":"2026-01-02T03:04:05Z"})");
}

TEST(ConversationJSON, RoundTripsAndLosesOnlyFractions) {
  for (const Conversation& c : {conversation(), fullConversation()}) {
    // Goes through text, not only a json value, so escaping and parsing are covered along with the
    // field mapping.
    EXPECT_EQ(Conversation::fromJSON(VelmoJSON::parse(VelmoJSON::encode(c.toJSON()))), c);
  }
  Conversation c = conversation();
  // The fraction is cut, not rounded: 05.750 is written as 05, where rounding would give 06.
  c.updatedAt += 750ms;
  EXPECT_EQ(Conversation::fromJSON(c.toJSON()).updatedAt, t0);
}

// A required key that is missing, or any listed key of the wrong type, fails the whole
// conversation, and so does one message with a bad role or no text. Delivery within a message is
// the lenient part: a state that is not known costs only that delivery.
TEST(ConversationJSON, DecodesStrictlyAroundLenientMessages) {
  const json good = fullConversation().toJSON();
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool decodes;
  } cases[] = {
      {"unknown keys are ignored", [](json& j) { j["extra"] = json::object(); }, true},
      {"no title", [](json& j) { j.erase("title"); }, true},
      {"null optionals are absent",
       [](json& j) {
         // Null counts as absent for these optional keys; for messages, which is required, null is
         // refused further down the table.
         for (const char* key : {"title", "cwd", "activity", "lastReadAt", "sendSupport", "queued", "startID",
                                 "listening", "listeningAt"})
           j[key] = nullptr;
       },
       true},
      {"unknown sendSupport is kept", [](json& j) { j["sendSupport"] = "warp"; }, true},
      {"a message with an unknown delivery state", [](json& j) { j["messages"][0]["delivery"]["state"] = "lost"; },
       true},
      {"no canSend", [](json& j) { j.erase("canSend"); }, false},
      {"canSend a string", [](json& j) { j["canSend"] = "true"; }, false},
      {"no messages", [](json& j) { j.erase("messages"); }, false},
      {"messages null", [](json& j) { j["messages"] = nullptr; }, false},
      {"messages an object", [](json& j) { j["messages"] = json::object(); }, false},
      {"a message with an unknown role", [](json& j) { j["messages"][1]["role"] = "system"; }, false},
      {"a message without text", [](json& j) { j["messages"][0].erase("text"); }, false},
      {"no updatedAt", [](json& j) { j.erase("updatedAt"); }, false},
      {"updatedAt with a fraction", [](json& j) { j["updatedAt"] = "2026-01-02T03:04:05.250Z"; }, false},
      {"lastReadAt with a fraction", [](json& j) { j["lastReadAt"] = "2026-01-02T03:04:05.250Z"; }, false},
      {"title a number", [](json& j) { j["title"] = 1; }, false},
      {"sendSupport a bool", [](json& j) { j["sendSupport"] = true; }, false},
      {"queued a string", [](json& j) { j["queued"] = "2"; }, false},
      {"queued a fraction", [](json& j) { j["queued"] = 2.5; }, false},
      {"listening a string", [](json& j) { j["listening"] = "yes"; }, false},
      {"activity with an unknown state", [](json& j) { j["activity"]["state"] = "idle"; }, false},
      {"activity without since", [](json& j) { j["activity"].erase("since"); }, false},
      {"activity a string", [](json& j) { j["activity"] = "working"; }, false},
      {"agent missing", [](json& j) { j.erase("agent"); }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one change cannot hide or cause the result of the
    // next.
    json j = good;
    c.change(j);
    if (c.decodes) {
      EXPECT_NO_THROW(Conversation::fromJSON(j)) << c.what;
    } else {
      EXPECT_THROW(Conversation::fromJSON(j), DecodeError) << c.what;
    }
  }
  json j = good;
  j.erase("title");
  j["sendSupport"] = "warp";
  // A delivery that is a string instead of an object is dropped in the same way as an unknown
  // state, and its message is kept.
  j["messages"][0]["delivery"] = "delivered";
  const Conversation c = Conversation::fromJSON(j);
  EXPECT_FALSE(c.title);
  EXPECT_EQ(c.sendSupport, "warp");
  // The unknown word stays readable in sendSupport but gives no delivery. It does not fall back to
  // the agent either, since claude without sendSupport would be live.
  EXPECT_EQ(c.delivery(), MessageDelivery::none);
  EXPECT_FALSE(c.messages[0].delivery);
  // A top level that is not an object must also end in DecodeError, so callers have a single
  // exception type to catch.
  EXPECT_THROW(Conversation::fromJSON(json::array()), DecodeError);
}

TEST(Conversation, KeyIsAgentBarSessionUnescaped) {
  EXPECT_EQ(Conversation::key("claude", "s1"), "claude|s1");
  // Bars inside either part are kept as they are, so a key serves for comparing and looking up,
  // not for splitting back into agent and session.
  EXPECT_EQ(Conversation::key("co|dex", "a|b"), "co|dex|a|b");
  EXPECT_EQ(fullConversation().id(), "claude|s-1");
}

// A set sendSupport decides alone, even against the agent: claude with "none" gets none and gemini
// with "live" gets live. Only when it is unset does the agent count, and then codex and cursor
// give none, although ConversationAgent::delivery names nextStop for them. Matching is
// case-sensitive, so "Live" is an unknown word and gives none.
TEST(Conversation, DeliveryFollowsSendSupportThenTheAgent) {
  struct Case {
    const char* agent;
    std::optional<std::string> sendSupport;
    MessageDelivery delivery;
  } cases[] = {
      {"claude", std::nullopt, MessageDelivery::live}, {"hermes", std::nullopt, MessageDelivery::live},
      {"codex", std::nullopt, MessageDelivery::none},  {"cursor", std::nullopt, MessageDelivery::none},
      {"gemini", std::nullopt, MessageDelivery::none}, {"codex", "nextStop", MessageDelivery::nextStop},
      {"claude", "none", MessageDelivery::none},       {"claude", "warp", MessageDelivery::none},
      {"claude", "Live", MessageDelivery::none},       {"gemini", "live", MessageDelivery::live},
  };
  for (const auto& c : cases) {
    Conversation conv = conversation(c.agent);
    conv.sendSupport = c.sendSupport;
    EXPECT_EQ(conv.delivery(), c.delivery) << c.agent << " " << c.sendSupport.value_or("-");
  }
}

TEST(Conversation, WithMessagingPerAgent) {
  testing::TemporaryHome home;
  // Every agent switched on in the file, but codex only as the string "true".
  std::ofstream(home / "messaging.json")
      << R"({"allowed":{"claude":true,"hermes":true,"cursor":true,"gemini":true,"grok":true,"codex":"true"}})";
  // One value of the wrong type voids the whole file, not just its own entry: claude is true in
  // it, yet the last check of the loop expects that nobody may send.
  const MessagingSettings fromBadFile = MessagingSettings::load(home.path());
  // Sending needs both a true entry here and an agent that can take messages. Hermes has no entry
  // and cursor is false, so both are refused yet keep their sendSupport; gemini is allowed but its
  // delivery is none, so it is refused too.
  const MessagingSettings settings{{{"claude", true}, {"codex", true}, {"gemini", true}, {"cursor", false}}};
  struct Case {
    const char* agent;
    bool canSend;
    const char* sendSupport;
  } cases[] = {
      {"claude", true, "live"},  {"hermes", false, "live"}, {"codex", true, "nextStop"}, {"cursor", false, "nextStop"},
      {"gemini", false, "none"}, {"qwen", false, "none"},   {"unknown", false, "none"},
  };
  for (const auto& c : cases) {
    Conversation conv = fullConversation();
    // Starts with the opposite canSend and a stale sendSupport, so a withMessaging that left
    // either field untouched would fail.
    conv = Conversation(c.agent, "s1", conv.title, conv.cwd, conv.updatedAt, conv.messages, !c.canSend, conv.activity,
                        conv.lastReadAt, "stale");
    const Conversation ready = conv.withMessaging(settings);
    EXPECT_EQ(ready.canSend, c.canSend) << c.agent;
    EXPECT_EQ(ready.sendSupport, c.sendSupport) << c.agent;
    // Puts the two fields that may change back to their old values and compares the whole, which
    // catches a change to any other compared field without naming it.
    Conversation rest = ready;
    rest.canSend = conv.canSend;
    rest.sendSupport = conv.sendSupport;
    EXPECT_EQ(rest, conv) << c.agent << ": other fields must stay as they were";

    EXPECT_FALSE(conv.withMessaging(fromBadFile).canSend) << c.agent;
  }
}

// Unread takes a stored mark, a newest message that is not the user's, and a creation second later
// than that of the later mark. A local mark without a stored one is not enough.
TEST(Conversation, UnreadComparesWholeSeconds) {
  // The mark has a fraction to show the comparison by seconds: a message at t0 + 900ms is later
  // than t0 + 200ms but falls in the same second, so it is read. One at 1001ms against a mark at
  // 999ms is only 2ms later, yet in the next second, so it is unread.
  const Date mark = t0 + 200ms;
  struct Case {
    const char* what;
    std::vector<ConversationMessage> messages;
    std::optional<Date> lastReadAt;
    std::optional<Date> readLocally;
    bool unread;
  } cases[] = {
      {"never marked read", {message("a", Role::assistant, t0 + 10s)}, std::nullopt, std::nullopt, false},
      {"never marked read, read here", {message("a", Role::assistant, t0 + 10s)}, std::nullopt, t0, false},
      {"no messages", {}, mark, std::nullopt, false},
      {"newest is the user's",
       {message("a", Role::assistant, t0 + 10s), message("u", Role::user, t0 + 11s)},
       mark,
       std::nullopt,
       false},
      {"same whole second as the mark", {message("a", Role::assistant, t0 + 900ms)}, mark, std::nullopt, false},
      {"a fraction into the next second",
       {message("a", Role::assistant, t0 + 1s + 1ms)},
       t0 + 999ms,
       std::nullopt,
       true},
      {"before the mark", {message("a", Role::assistant, t0 - 5s)}, mark, std::nullopt, false},
      {"the reader's own later mark wins", {message("a", Role::assistant, t0 + 5s)}, mark, t0 + 6s, false},
      {"the stored later mark wins", {message("a", Role::assistant, t0 + 5s)}, t0 + 6s, t0, false},
      {"newer than both marks", {message("a", Role::assistant, t0 + 7s)}, mark, t0 + 6s, true},
  };
  for (auto& c : cases) {
    Conversation conv = conversation();
    conv.messages = c.messages;
    conv.lastReadAt = c.lastReadAt;
    EXPECT_EQ(conv.isUnread(c.readLocally), c.unread) << c.what;
  }
}

TEST(Conversation, VisibilityAndDisplayTitle) {
  struct Visible {
    std::string text;
    bool visible;
  } texts[] = {
      {"", false}, {" \t\r\n\u2028\u3000", false}, {"\u200B\uFEFF", false}, {"\u200B", false}, {"\u0007\u00AD", false},
      {"a", true}, {"\U0001F600", true},           {"\u200B x", true},
  };
  // A single visible character is enough: the zero-width space before the x does not hide it,
  // while whitespace and invisible characters in any mixture show nothing.
  for (const auto& t : texts) EXPECT_EQ(Conversation::isVisible(t.text), t.visible) << t.text;
  // Control, format, or default-ignorable without being either (the Hangul filler).
  for (const char32_t scalar : {U'\t', U'\u0007', U'\u00AD', U'\u200B', U'\uFEFF', U'\U000E0001', U'\u115F'}) {
    // The cast prints the code point as a hexadecimal number; C++20 streams do not accept a
    // char32_t.
    EXPECT_TRUE(Conversation::isInvisible(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
  }
  // Spaces are not invisible by this function, yet text made only of them is not visible, so
  // isVisible has to rule out whitespace separately.
  for (const char32_t scalar : {U'a', U' ', U'\u3000', U'\U0001F600'}) {
    EXPECT_FALSE(Conversation::isInvisible(scalar)) << std::hex << static_cast<std::uint32_t>(scalar);
  }

  // The title wins if it shows anything, then a name taken from the folder, then the path itself,
  // and with no visible path there is no title at all. A trailing slash is ignored, so
  // "/Users/me/app/" gives "app", and a folder under conductor/workspaces is shown with its
  // parent.
  struct Title {
    std::optional<std::string> title;
    std::optional<std::string> cwd;
    std::optional<std::string> shown;
  } titles[] = {
      {"Fix the build", "/Users/me/app", "Fix the build"},
      {" \u200B ", "/Users/me/app/", "app"},
      {std::nullopt, "/Users/me/conductor/workspaces/app/feature", "app \u00B7 feature"},
      {std::nullopt, "/", "/"},
      {std::nullopt, "/tmp/\u200B/", "/tmp/\u200B/"},  // the folder's name shows nothing: the path itself
      {std::nullopt, " ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& t : titles) {
    Conversation conv = conversation();
    conv.title = t.title;
    conv.cwd = t.cwd;
    EXPECT_EQ(conv.displayTitle(), t.shown) << t.title.value_or("-") << " " << t.cwd.value_or("-");
  }
}

TEST(Conversation, FreshnessAndWorkingSince) {
  Conversation conv = conversation();
  EXPECT_EQ(conv.freshness(), t0);
  conv.activity = SessionActivity{Activity::working, t0 + 2s};
  conv.listeningAt = t0 + 3s;
  // Creation dates take no part; a delivery move does.
  conv.messages = {message("u", Role::user, t0 + 30s, DeliveryStatus(DeliveryStatus::State::queued, t0 + 9s)),
                   message("v", Role::user, t0 + 31s, DeliveryStatus(DeliveryStatus::State::received, t0 + 5s))};
  // The latest of updatedAt (0), activity (2), listening (3) and the two delivery moves (9 and 5)
  // is 9; the creation dates at 30 and 31 would have won if they counted.
  EXPECT_EQ(conv.freshness(), t0 + 9s);
  // Each step takes away the current winner so that the next one shows: 9, then 3, then 2. Raising
  // updatedAt to 20 afterwards shows that it competes too and is not just a fallback.
  conv.messages.clear();
  EXPECT_EQ(conv.freshness(), t0 + 3s);
  conv.listeningAt.reset();
  EXPECT_EQ(conv.freshness(), t0 + 2s);
  conv.updatedAt = t0 + 20s;
  EXPECT_EQ(conv.freshness(), t0 + 20s);

  // The start of the activity stands while its state is working and no assistant message was
  // created after it.
  EXPECT_EQ(conv.workingSince(), t0 + 2s);
  conv.messages = {message("a", Role::assistant, t0 + 1s), message("u", Role::user, t0 + 8s)};
  EXPECT_EQ(conv.workingSince(), t0 + 2s) << "an older answer and a newer user message leave it working";
  EXPECT_EQ(conv.lastAssistantAt(), t0 + 1s);
  EXPECT_EQ(conv.lastMessage()->id(), "u");
  // Created at exactly the activity's start, to pin the comparison as strictly later.
  conv.messages.push_back(message("b", Role::assistant, t0 + 2s));
  EXPECT_EQ(conv.workingSince(), t0 + 2s) << "an answer in the same instant is not newer";
  // A later answer ends the work even though the stored state still says working.
  conv.messages.push_back(message("c", Role::assistant, t0 + 3s));
  EXPECT_FALSE(conv.workingSince());
  // Without the clearing, the answer at 3 seconds would already give no result, and the check of
  // the done state would prove nothing.
  conv.messages.clear();
  conv.activity->state = Activity::done;
  EXPECT_FALSE(conv.workingSince());
  conv.activity.reset();
  EXPECT_FALSE(conv.workingSince());
  EXPECT_FALSE(conv.lastMessage());
  EXPECT_FALSE(conv.lastAssistantAt());
}

TEST(Conversation, LatestKeepsTheNewestMessagesInOrder) {
  Conversation conv = fullConversation();
  conv.messages.clear();
  for (int i = 0; i < 5; ++i) conv.messages.push_back(message("m" + std::to_string(i), Role::assistant, t0 + i * 1s));
  struct Case {
    // Signed, so that a negative count can be tested: it gives no messages, as zero does, and a
    // count above the size gives them all.
    std::ptrdiff_t count;
    std::vector<std::string> ids;
  } cases[] = {
      {-1, {}}, {0, {}}, {2, {"m3", "m4"}}, {5, {"m0", "m1", "m2", "m3", "m4"}}, {100, {"m0", "m1", "m2", "m3", "m4"}},
  };
  for (const auto& c : cases) {
    Conversation cut = conv.latest(c.count);
    std::vector<std::string> ids;
    for (const auto& m : cut.messages) ids.push_back(m.id());
    EXPECT_EQ(ids, c.ids) << c.count;
    // With the full list put back, equality covers the remaining fields.
    cut.messages = conv.messages;
    EXPECT_EQ(cut, conv) << c.count << ": other fields must stay as they were";
  }
  // The cut is made on a copy; the conversation it was taken from keeps its five messages.
  EXPECT_EQ(conv.messages.size(), 5u);
}

// Supported is the narrower group: its agents are all readable, while gemini, qwen and grok can be
// read but not sent to.
TEST(ConversationAgent, ListsAndDelivery) {
  for (const auto agent : ConversationAgent::all) {
    EXPECT_TRUE(ConversationAgent::isSupported(agent));
    EXPECT_TRUE(ConversationAgent::isReadable(agent));
  }
  for (const char* agent : {"gemini", "qwen", "grok"}) {
    EXPECT_FALSE(ConversationAgent::isSupported(agent));
    EXPECT_TRUE(ConversationAgent::isReadable(agent));
    EXPECT_EQ(ConversationAgent::delivery(agent), MessageDelivery::none);
  }
  // Names are matched with their exact case.
  EXPECT_FALSE(ConversationAgent::isReadable("Claude"));
  EXPECT_EQ(ConversationAgent::delivery("hermes"), MessageDelivery::live);
  EXPECT_EQ(ConversationAgent::delivery("claude"), MessageDelivery::live);
  EXPECT_EQ(ConversationAgent::delivery("codex"), MessageDelivery::nextStop);
  // This is the value withMessaging writes into sendSupport; until it has been written there,
  // delivery() of a cursor conversation is none.
  EXPECT_EQ(ConversationAgent::delivery("cursor"), MessageDelivery::nextStop);
  EXPECT_EQ(ConversationAgent::delivery("copilot"), MessageDelivery::none);
}

TEST(SessionActivity, CodesAndHashes) {
  const SessionActivity a{Activity::done, t0};
  EXPECT_EQ(VelmoJSON::encode(a.toJSON()), R"({"since":"2026-01-02T03:04:05Z","state":"done"})");
  EXPECT_EQ(SessionActivity::fromJSON(a.toJSON()), a);
  const std::unordered_set<SessionActivity> set{a, SessionActivity{Activity::done, t0},
                                                SessionActivity{Activity::working, t0},
                                                SessionActivity{Activity::done, t0 + 1s}};
  // Four entries with one repeated leave three. Equal activities must hash alike for the repeat to
  // be found, and a difference in either state or start keeps entries apart.
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
}  // namespace velmo
