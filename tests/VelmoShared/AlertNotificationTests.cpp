/*
 * Checks the path from a sealed record to the text of a notification and to the place a tap on it
 * leads. Helpers build requests and conversations, seal them for chosen keys and name the records;
 * the content functions then open them with the phone's pairings and give a title and body, or
 * nothing. The rewriting tests add the fetch of the record in front of that and run it on a manual
 * clock, so the time limit and cancellation are checked without real waiting. Names, keys and Mac
 * ids must agree between sealing and opening, and many cases break just one of them.
 */
#include "Platform/Time/ManualClock.h"
#include "SealingTestSupport.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/SealedConversation.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Notifications/AlertNotification.h"
#include "VelmoShared/Notifications/AlertNotificationRewrite.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TestSupport.h"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::sampleRequest;

namespace asio = boost::asio;
using AlertNotification::Content;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;
using testing::repeat;

// The Mac ids appear in record names and are also handed to the sealing, so a test can make the
// two disagree.
constexpr std::string_view macA = "0a1b2c3d";
constexpr std::string_view macB = "0b0b0b0b";

// The fill picks the key, and the same number given to sealAlert seals for this pairing. The
// result of make is dereferenced unchecked, so the arguments must form a valid link.
PairingLink link(std::uint8_t fill, std::string_view name, std::string_view mac) {
  return *PairingLink::make("host.local", {}, 4751, test::key(fill), name, std::string(mac));
}

// Ana's Studio holds key 1, the work Mac key 2.
const PairingLink studio = link(1, "Ana's Studio", macA);
const PairingLink work = link(2, "Work Mac", macB);

// The uneven white space is deliberate: it shows which lines are squeezed and which are passed on
// as given.
const AlertNotification::TestTexts texts{
    .title = "Velmo test",
    .body = "It works.",
    .highRisk = "  Risky:\n  check   first ",
    .hidden = "Hidden\tcharacters  found",
    .demo = "Demo",
};
// "%@" is where the agent's display name goes. The texts are German so that they can be told from
// the built-in English ones.
const AlertNotification::OutcomeTexts outcomes{.interrupted = "%@ wurde unterbrochen.", .failed = "%@ ist gescheitert."};

// The id is the same as the default in alertName, so a request sealed and named with the defaults
// can be opened.
VelmoRequest request(Kind kind, std::string title, std::string detail, std::string agent = "claude") {
  return sampleRequest({.id = "abc123",
                        .agent = std::move(agent),
                        .kind = kind,
                        .title = std::move(title),
                        .detail = std::move(detail),
                        .createdAt = Date(std::chrono::seconds(1735689600))});
}

// A request record is named "req.<mac>.<id>", for example "req.0a1b2c3d.abc123".
std::string alertName(std::string_view mac, std::string_view id = "abc123") {
  return "req." + std::string(mac) + "." + std::string(id);
}

// The record's sealed field as the bridge makes it.
Sealed::Bytes sealAlert(const VelmoRequest& r, std::string_view mac, std::initializer_list<std::uint8_t> fills) {
  // One record can be sealed for several phones at once, one key for each.
  std::vector<SealingKey> keys;
  for (const auto fill : fills) keys.push_back(test::sealingKey(fill));
  return SealedAlert::seal(r, mac, keys);
}

// Seals for keys 1 and 2 but opens with the studio pairing by default, so the phone has to find
// its own box beside another phone's.
std::optional<Content> openAlert(const VelmoRequest& r, std::vector<PairingLink> links = {studio}) {
  return AlertNotification::content(alertName(macA), sealAlert(r, macA, {1, 2}), links, texts);
}

// Each row is sealed and opened again before its text is compared, so the risk, the disguised
// text, the target and the demo card must all survive the trip.
TEST(AlertNotification, RequestsBecomeTitleAndBody) {
  VelmoRequest risky = request(Kind::permission, "Run command", "rm -rf build");
  risky.risk = CommandRisk(CommandRisk::Level::high, CommandRisk::Code::recursiveDelete, "build");
  // Copied after the risk is set, so this request carries both warnings. The disguised text takes
  // the place of the detail in the body, with the hidden character spelled out.
  VelmoRequest hidden = risky;
  hidden.disguised = DisguisedText(1, false, "rm -rf build <U+200B>/");
  VelmoRequest onlyHidden = request(Kind::permission, "Run command", "echo hi");
  onlyHidden.disguised = DisguisedText(2, true, "echo <RLO>hi");
  VelmoRequest riskyQuestion = request(Kind::question, "Deploy\n  now?", "");
  // A question keeps its risk in the record, but its body shows no risk line.
  riskyQuestion.risk = risky.risk;
  VelmoRequest selfTest = request(Kind::test, "Test", "", "velmo");
  // A test is shown only on the phone whose key id it names, so the target has to be the studio's.
  selfTest.target = studio.keyID();
  VelmoRequest demo = request(Kind::test, "Edit file", "main.swift", "velmo");
  // The demo card is a test request too, hence the target. It is titled with the demo text and the
  // display name of its agent, and its risk line keeps its white space, unlike that of a real
  // permission.
  demo.target = studio.keyID();
  demo.demo = DemoCard{"codex"};
  demo.risk = risky.risk;

  // A permission body is "title: detail", or whichever of the two is not blank, followed by one
  // line for high risk and then one for hidden characters. The last member of the content is true
  // in just the two rows with disguised text.
  struct Case {
    const char* what;
    VelmoRequest request;
    Content content;
  } cases[] = {
      {"permission", request(Kind::permission, "Run command", "npm test"),
       {"Claude Code \u00b7 Ana's Studio", "Run command: npm test", false}},
      {"white space squeezed", request(Kind::permission, "  Run \t  command\n now ", " a\n\nb  "),
       {"Claude Code \u00b7 Ana's Studio", "Run command now: a b", false}},
      {"title only", request(Kind::permission, "Read file", " \n"), {"Claude Code \u00b7 Ana's Studio", "Read file", false}},
      {"detail only", request(Kind::permission, "", "ls -la"), {"Claude Code \u00b7 Ana's Studio", "ls -la", false}},
      {"high risk", risky, {"Claude Code \u00b7 Ana's Studio", "Run command: rm -rf build\nRisky: check first", false}},
      {"high risk and hidden characters", hidden,
       {"Claude Code \u00b7 Ana's Studio", "Run command: rm -rf build <U+200B>/\nRisky: check first\nHidden characters found",
        true}},
      {"hidden characters", onlyHidden, {"Claude Code \u00b7 Ana's Studio", "Run command: echo <RLO>hi\nHidden characters found", true}},
      {"question", riskyQuestion, {"Claude Code \u00b7 Ana's Studio", "Deploy now?", false}},
      {"unknown agent", request(Kind::question, "Which city?", "", "mcp:weather"), {"Weather \u00b7 Ana's Studio", "Which city?", false}},
      {"test", selfTest, {"Velmo test \u00b7 Ana's Studio", "It works.", false}},
      {"demo card", demo, {"Demo \u00b7 Codex \u00b7 Ana's Studio", "Edit file: main.swift\n  Risky:\n  check   first ", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(openAlert(c.request), c.content) << c.what;
}

TEST(AlertNotification, LimitsCountCharacters) {
  // Two bytes in UTF-8 but one character, so a limit that counted bytes would cut these texts at
  // half the length.
  const std::string e = "\u00e9";
  const auto body = [&](Kind kind, std::string title, std::string detail) {
    // Dereferenced unchecked: the cases below must be ones that give content.
    return openAlert(request(kind, std::move(title), std::move(detail)))->body;
  };
  // The detail may have 120 characters. At 121 it is cut to 119 and the ellipsis makes the 120th.
  EXPECT_EQ(body(Kind::permission, "", repeat(e, 120)), repeat(e, 120));
  EXPECT_EQ(body(Kind::permission, "", repeat(e, 121)), repeat(e, 119) + "\u2026");
  // The title has its own limit of 64, ellipsis included, so a long title cannot push the detail
  // out.
  EXPECT_EQ(body(Kind::permission, repeat("t", 65), "d"), repeat("t", 63) + "\u2026: d");
  EXPECT_EQ(body(Kind::permission, repeat("t", 64), "d"), repeat("t", 64) + ": d");
  // A question has no detail to share the body with here and may run to 240 characters.
  EXPECT_EQ(body(Kind::question, repeat(e, 240), ""), repeat(e, 240));
  EXPECT_EQ(body(Kind::question, repeat(e, 241), ""), repeat(e, 239) + "\u2026");

  // White space is squeezed before the length is measured: the text becomes "a b", which fits 3
  // but not 1. At 1 just the ellipsis remains.
  EXPECT_EQ(AlertNotification::clip("  a  b ", 1), "\u2026");
  EXPECT_EQ(AlertNotification::clip("  a  b ", 3), "a b");
  // Blank text gives an empty result, with no ellipsis even at limit 0.
  EXPECT_EQ(AlertNotification::clip(" \n ", 0), "");
  // The local body is made from the detail; the title "t" does not appear in it.
  EXPECT_EQ(AlertNotification::localBody(request(Kind::permission, "t", " x \n y "), "", "", 40), "x y");
}

TEST(AlertNotification, TitleWithoutAMacName) {
  const auto r = request(Kind::permission, "Run", "ls", "gemini");
  // A blank Mac name drops the separator as well, so the title does not end in a dangling dot.
  EXPECT_EQ(AlertNotification::format(r, " \n", "", "", "").title, "Gemini CLI");
  EXPECT_EQ(AlertNotification::format(r, "  Ana's \n Mac ", "", "", "").title, "Gemini CLI \u00b7 Ana's Mac");
  EXPECT_EQ(AlertNotification::formatTest(" ", texts), (Content{"Velmo test", "It works.", false}));
  const AlertNotification::TestTexts spaced{.title = " Test  ", .body = "b", .highRisk = "", .hidden = "", .demo = ""};
  // The two trailing spaces of the title stand before the one that belongs to the separator, which
  // makes three.
  EXPECT_EQ(AlertNotification::formatTest("Mac", spaced).title, " Test   \u00b7 Mac") << "the title text stands as given";
}

TEST(AlertNotification, RecordsThatGiveNoContent) {
  const auto pending = request(Kind::permission, "Run", "ls");
  // Changes a copy of the pending request, so each such row differs from a record that opens in a
  // single respect.
  const auto with = [&](auto change) {
    VelmoRequest r = pending;
    change(r);
    return r;
  };
  // Sealed for both keys below, so the studio pairing can open it; it is refused for its target,
  // not for its key.
  VelmoRequest otherTest = request(Kind::test, "Test", "", "velmo");
  otherTest.target = work.keyID();
  VelmoRequest untargeted = request(Kind::test, "Test", "", "velmo");

  // The rows fall into three groups: records that open but are not to be shown, records whose key,
  // Mac or id does not match the name and pairing, and names or bytes of the wrong form. All of
  // them give nothing and none may throw.
  struct Case {
    const char* what;
    std::string name;
    Sealed::Bytes sealed;
  } cases[] = {
      {"answered", alertName(macA), sealAlert(with([](VelmoRequest& r) { r.state = State::answered; }), macA, {1})},
      {"expired", alertName(macA), sealAlert(with([](VelmoRequest& r) { r.state = State::expired; }), macA, {1})},
      {"notice", alertName(macA), sealAlert(with([](VelmoRequest& r) { r.kind = Kind::notice; }), macA, {1})},
      {"another phone's test", alertName(macA), sealAlert(otherTest, macA, {1, 2})},
      {"a test without target", alertName(macA), sealAlert(untargeted, macA, {1})},
      {"only another key", alertName(macA), sealAlert(pending, macA, {2, 3})},
      {"another request's record", alertName(macA, "other1"), sealAlert(pending, macA, {1})},
      {"another Mac's box", alertName(macB), sealAlert(pending, macA, {1})},
      {"not a request name", "msg." + std::string(macA) + "." + std::string(24, 'a'), sealAlert(pending, macA, {1})},
      {"legacy name", "req.abc123", sealAlert(pending, macA, {1})},
      {"not JSON", alertName(macA), test::bytes("sealed")},
      {"not an array", alertName(macA), test::bytes("{\"k\":\"x\",\"b\":\"y\"}")},
      {"bad base64", alertName(macA), test::bytes("[{\"b\":\"!!\",\"k\":\"" + studio.keyID() + "\"}]")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlertNotification::content(c.name, c.sealed, std::vector{studio}, texts), std::nullopt) << c.what;
  }
  // The record is a good one, but without a pairing there is no key to open it.
  EXPECT_EQ(AlertNotification::content(alertName(macA), sealAlert(pending, macA, {1}), {}, texts), std::nullopt);
}

TEST(AlertNotification, PairingsOfTheRecordsMacComeFirst) {
  // Both phones' keys sealed the record, so either pairing opens it; the name says whose Mac.
  const auto r = request(Kind::permission, "Run", "ls");
  // The studio comes first in the list, so a plain walk through it would name the wrong Mac for a
  // record of macB.
  const std::vector<PairingLink> links = {studio, work};
  EXPECT_EQ(AlertNotification::content(alertName(macB), sealAlert(r, macB, {1, 2}), links, texts)->title,
            "Claude Code \u00b7 Work Mac");
  EXPECT_EQ(AlertNotification::content(alertName(macA), sealAlert(r, macA, {1, 2}), links, texts)->title,
            "Claude Code \u00b7 Ana's Studio");
  // A pairing that fails is passed over: the other one's Mac, but only its key sealed it.
  EXPECT_EQ(AlertNotification::content(alertName(macB), sealAlert(r, macB, {1}), links, texts)->title,
            "Claude Code \u00b7 Ana's Studio");
  // A pairing without a Mac id of its own goes by its key id.
  const auto bare = *PairingLink::make("mini.local", {}, 4751, test::key(3), "", std::nullopt);
  // With no name given either, the title takes the host name without ".local", here "mini". The
  // record is sealed for key 1 too, so the studio could open it, but the pairing whose Mac id
  // matches is tried first.
  const std::string bareMac = bare.macID();
  EXPECT_EQ(AlertNotification::content(alertName(bareMac), sealAlert(r, bareMac, {1, 3}), std::vector{studio, bare}, texts)
                ->title,
            "Claude Code \u00b7 mini");
}

TEST(AlertNotification, OutcomeTemplates) {
  // A template is used only when it holds exactly one "%@" and no other percent sign. Two
  // placeholders, none, or "100%%" bring the built-in English sentence instead. Other text, such
  // as trailing spaces, is kept.
  struct Case {
    const char* interrupted;
    const char* failed;
    const char* interruptedText;
    const char* failedText;
  } cases[] = {
      {"%@ wurde unterbrochen.", "%@ ist gescheitert.", "Claude Code wurde unterbrochen.", "Claude Code ist gescheitert."},
      {"%@ und %@", "kein Name", "Claude Code stopped before replying (interrupted).", "Claude Code could not reply (error)."},
      {"100%% %@", "", "Claude Code stopped before replying (interrupted).", "Claude Code could not reply (error)."},
      {"%@%@", "%@  ", "Claude Code stopped before replying (interrupted).", "Claude Code  "},
  };
  for (const auto& c : cases) {
    const AlertNotification::OutcomeTexts t{c.interrupted, c.failed};
    EXPECT_EQ(t.text(TurnOutcome::interrupted, "claude"), c.interruptedText) << c.interrupted;
    // The agent name goes through the usual lookup, so " Claude " still gives "Claude Code".
    EXPECT_EQ(t.text(TurnOutcome::failed, " Claude "), c.failedText) << c.failed;
  }
  // This agent's display name is "%@" itself. It is put in once and the result is not searched
  // again.
  EXPECT_EQ(outcomes.text(TurnOutcome::failed, "mcp:%@"), "%@ ist gescheitert.") << "the name is not a template";
}

ConversationMessage message(ConversationMessage::Role role, std::string text,
                            std::optional<TurnOutcome> outcome = std::nullopt) {
  // The counter gives each message its own id and a creation time one second after the one before.
  // Braced lists are evaluated from left to right, so messages written in order are also in order
  // of time.
  static int made = 0;
  const int n = ++made;
  return ConversationMessage("m" + std::to_string(n), "claude", "s-1", role, std::move(text),
                             Date(std::chrono::seconds(1735689600 + n)), std::nullopt, std::nullopt, std::nullopt,
                             outcome);
}

// Agent and session together decide the record name, and the session is the same throughout; tests
// that need a mismatch build the name by hand.
Conversation conversation(std::vector<ConversationMessage> messages, std::string agent = "claude") {
  return Conversation(std::move(agent), "s-1", "Fix the build", "/work", Date(std::chrono::seconds(1735690000)),
                      std::move(messages), true);
}

// Built from the conversation's own agent and session, so it fits the box that sealConversation
// makes for the same Mac.
std::string messageName(std::string_view mac, const Conversation& c) {
  return *MessageSchema::recordName(mac, c.agent(), c.sessionID());
}

// Sealed for key 1, so only the studio pairing can open it. The purpose is part of the sealing: a
// box made for another purpose does not open as a message.
Sealed::Bytes sealConversation(const Conversation& c, std::string_view mac, std::string_view purpose = "message") {
  const std::vector<SealingKey> keys = {test::sealingKey(1)};
  return SealedConversation::seal(c, mac, keys, purpose);
}

TEST(AlertNotification, MessagesShowTheLastReply) {
  using Role = ConversationMessage::Role;
  // Name, box and pairing all agree here, so what a row gives depends on the messages alone.
  const auto open = [&](const Conversation& c) {
    return AlertNotification::messageContent(messageName(macA, c), sealConversation(c, macA), std::vector{studio},
                                             outcomes);
  };
  // The text is the last assistant message, even when the user has written since. Markdown marks
  // are removed and the lines joined by single spaces. An outcome such as failed replaces the
  // text, and without a reply there is no content. The long reply has 300 characters; 35 times
  // "word " plus "word" is 179, and the ellipsis makes 180.
  struct Case {
    const char* what;
    Conversation conversation;
    std::optional<Content> content;
  } cases[] = {
      {"Markdown reply",
       conversation({message(Role::user, "fix it"), message(Role::assistant, "# Done\n\n**All** tests pass in `src/`.")}),
       Content{"Claude Code \u00b7 Ana's Studio", "Done All tests pass in src/.", false}},
      {"an earlier reply before the user's last message",
       conversation({message(Role::assistant, "First answer"), message(Role::user, "and?")}),
       Content{"Claude Code \u00b7 Ana's Studio", "First answer", false}},
      {"failed turn", conversation({message(Role::assistant, "ignored", TurnOutcome::failed)}),
       Content{"Claude Code \u00b7 Ana's Studio", "Claude Code ist gescheitert.", false}},
      {"long reply", conversation({message(Role::assistant, repeat("word ", 60))}),
       Content{"Claude Code \u00b7 Ana's Studio", repeat("word ", 35) + "word\u2026", false}},
      {"other agent", conversation({message(Role::assistant, "ok")}, "hermes"), Content{"Hermes \u00b7 Ana's Studio", "ok", false}},
      {"no reply", conversation({message(Role::user, "hello?")}), std::nullopt},
      {"no messages", conversation({}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.conversation), c.content) << c.what;

  const auto chat = conversation({message(Role::assistant, "ok")});
  // The name of session s-2 over a box holding s-1: the key fits, but the conversation is not the
  // one the name stands for.
  const std::string otherSession = "msg." + std::string(macA) + "." + MessageSchema::sessionHash("claude", "s-2");
  const std::vector<PairingLink> mine = {studio};
  EXPECT_FALSE(AlertNotification::messageContent(otherSession, sealConversation(chat, macA), mine, outcomes));
  EXPECT_FALSE(AlertNotification::messageContent(messageName(macA, chat), sealConversation(chat, macA, "msgstatus"), mine,
                                                 outcomes))
      << "a status box is not a message box";
  // The work pairing holds key 2, for which this box was not sealed.
  EXPECT_FALSE(AlertNotification::messageContent(messageName(macA, chat), sealConversation(chat, macA), std::vector{work}, outcomes));
  // A request's name is refused here even though the box itself is good.
  EXPECT_FALSE(AlertNotification::messageContent(alertName(macA), sealConversation(chat, macA), mine, outcomes));
}

TEST(AlertNotification, Targets) {
  // A request's name does not tell its kind, so the subscription has to; a message's name is
  // enough on its own.
  const std::string request = alertName(macA);
  const std::string chat = "msg." + std::string(macA) + "." + std::string(24, 'f');
  NotificationTarget review(NotificationTarget::Kind::permission, std::string(macA), "abc123");
  // The flag is passed on from the call, so the expected permission target has to carry it.
  review.reviewOnly = true;
  NotificationTarget question(NotificationTarget::Kind::question, std::string(macA), "abc123");
  NotificationTarget chatTarget = NotificationTarget::message(std::string(macA), std::string(24, 'f'));
  NotificationTarget selfTest(NotificationTarget::Kind::test, std::string(macA), "abc123");
  // Without a name there is no target, and a request with no subscription or an unknown one gives
  // none either. A test leads somewhere only when its record was opened, while permissions and
  // questions have a target even when it was not.
  struct Case {
    std::optional<std::string_view> name, subscription;
    bool opened, reviewOnly;
    std::optional<NotificationTarget> target;
  } cases[] = {
      {request, "velmo-permission", false, true, review},
      {request, "velmo-question", false, false, question},
      {request, std::nullopt, true, false, std::nullopt},
      {request, "velmo-other", true, false, std::nullopt},
      {request, "velmo-test", true, false, selfTest},
      {request, "velmo-test", false, false, std::nullopt},  // not this phone's test
      {chat, std::nullopt, false, false, chatTarget},
      {std::nullopt, "velmo-permission", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AlertNotification::target(c.name, c.subscription, c.opened, c.reviewOnly), c.target)
        << c.name.value_or("-") << " " << c.subscription.value_or("-");
  }
}

// Time moves only when a test advances the clock, and coroutines go on only when the loop runs.
// After each advance a test must therefore call settle before it looks at a result.
struct Rewriting : ::testing::Test {
  ManualClock clock;
  testing::Loop loop;
  int fetches = 0;

  // A fetch that hands over the bytes at once.
  AlertNotification::Fetch giving(std::optional<Sealed::Bytes> bytes) {
    // The count goes up when the coroutine runs, not when it is made, so it counts fetches really
    // started. The captures live in the function object, which must outlast the coroutine.
    return [this, bytes](std::string) -> asio::awaitable<std::optional<Sealed::Bytes>> {
      ++fetches;
      co_return bytes;
    };
  }
  // A fetch that takes `delay` on the clock; it ignores cancellation when asked to.
  AlertNotification::Fetch slow(Sealed::Bytes bytes, Clock::duration delay, bool stubborn, bool* finished) {
    return [this, bytes, delay, stubborn, finished](std::string) -> asio::awaitable<std::optional<Sealed::Bytes>> {
      ++fetches;
      // With cancellation switched off for this coroutine, the wait below runs to its end even
      // after the caller has given up.
      if (stubborn) co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
      auto executor = co_await asio::this_coro::executor;
      Timer timer(executor, clock);
      // False when the wait was cancelled before the delay was over. It is stored through the
      // pointer, so a test can tell a fetch that was stopped from one that ran through.
      const bool reached = co_await timer.waitFor(delay);
      if (finished) *finished = reached;
      co_return bytes;
    };
  }
};

TEST_F(Rewriting, FetchesOnlyNamesOfTheTwoKinds) {
  const auto r = request(Kind::question, "Which?", "");
  const auto sealed = sealAlert(r, macA, {1});
  const std::vector<PairingLink> links = {studio};
  const Content expected{"Claude Code \u00b7 Ana's Studio", "Which?", false};

  auto done = loop.start(AlertNotification::rewrite(alertName(macA), links, texts, outcomes, giving(sealed)));
  // Neither the fetch nor the rewriting has to wait, so the result is there as soon as start
  // returns.
  ASSERT_TRUE(done.done());
  EXPECT_EQ(done.value(), expected);
  EXPECT_EQ(fetches, 1);

  const auto chat = conversation({message(ConversationMessage::Role::assistant, "ok")});
  auto chatDone = loop.start(
      AlertNotification::rewrite(messageName(macA, chat), links, texts, outcomes, giving(sealConversation(chat, macA))));
  EXPECT_EQ(chatDone.value(), (Content{"Claude Code \u00b7 Ana's Studio", "ok", false}));
  EXPECT_EQ(fetches, 2);

  // These are settled by the name or the lack of pairings, before anything is fetched: no name, no
  // pairing, two other kinds of record, and a request name without a Mac id. The count staying at
  // 2 after the loop proves it.
  struct Case {
    std::optional<std::string> name;
    std::vector<PairingLink> links;
  } unfetched[] = {
      {std::nullopt, links},
      {alertName(macA), {}},
      {"cap." + std::string(macA) + ".start", links},
      {"ans." + std::string(macA) + ".abc123." + std::string(32, 'a'), links},
      {"req.abc123", links},
  };
  for (auto& c : unfetched) {
    auto none = loop.start(AlertNotification::rewrite(c.name, c.links, texts, outcomes, giving(sealed)));
    EXPECT_EQ(none.value(), std::nullopt) << c.name.value_or("-");
  }
  EXPECT_EQ(fetches, 2);

  // A record that is not there and a fetch that throws look the same to the caller: no content,
  // and no exception.
  auto absent = loop.start(AlertNotification::rewrite(alertName(macA), links, texts, outcomes, giving(std::nullopt)));
  EXPECT_EQ(absent.value(), std::nullopt);
  AlertNotification::Fetch failing = [](std::string) -> asio::awaitable<std::optional<Sealed::Bytes>> {
    throw std::runtime_error("network down");
    // Never reached, but it makes the lambda a coroutine, so the exception arises while the fetch
    // is awaited and not when it is called.
    co_return std::nullopt;
  };
  auto failed = loop.start(AlertNotification::rewrite(alertName(macA), links, texts, outcomes, failing));
  EXPECT_EQ(failed.value(), std::nullopt);
}

TEST_F(Rewriting, TheTimeLimitEndsASlowFetch) {
  const auto r = request(Kind::question, "Which?", "");
  const std::vector<PairingLink> links = {studio};
  const Content expected{"Claude Code \u00b7 Ana's Studio", "Which?", false};
  // This form takes a clock and a limit. The steps below pin the limit at 25 seconds, counted from
  // the start of each call and not from the clock's beginning.
  const auto bounded = [&](AlertNotification::Fetch fetch) {
    return loop.start(AlertNotification::rewrite(alertName(macA), links, texts, outcomes, clock,
                                                 AlertNotification::timeout, std::move(fetch)));
  };

  auto fast = bounded(giving(sealAlert(r, macA, {1})));
  ASSERT_TRUE(fast.done());
  EXPECT_EQ(fast.value(), expected);
  // The limit's own timer must go as soon as the fetch wins, or it would stay on the clock for the
  // full time.
  EXPECT_EQ(clock.waiting(), 0u) << "no timer is left sleeping";

  // One second inside the limit, so the content still counts.
  auto inTime = bounded(slow(sealAlert(r, macA, {1}), std::chrono::seconds(24), false, nullptr));
  clock.advance(std::chrono::seconds(24));
  loop.settle();
  ASSERT_TRUE(inTime.done());
  EXPECT_EQ(inTime.value(), expected);

  // Starts as true so that the false expected later can come only from the fetch having noticed
  // its cancellation.
  bool finished = true;
  auto late = bounded(slow(sealAlert(r, macA, {1}), std::chrono::hours(1), false, &finished));
  clock.advance(std::chrono::seconds(24));
  loop.settle();
  EXPECT_FALSE(late.done());
  // 24 and 1 make 25 seconds, the first moment at which the limit applies.
  clock.advance(std::chrono::seconds(1));
  loop.settle();
  ASSERT_TRUE(late.done());
  EXPECT_EQ(late.value(), std::nullopt);
  EXPECT_FALSE(finished) << "the fetch was cancelled at the limit";
  EXPECT_EQ(clock.waiting(), 0u);

  // A fetch that ignores cancellation runs on; its late result changes nothing.
  bool stubbornFinished = false;
  auto stubborn = bounded(slow(sealAlert(r, macA, {1}), std::chrono::seconds(30), true, &stubbornFinished));
  clock.advance(std::chrono::seconds(25));
  loop.settle();
  // The caller gets its answer at 25 seconds although the fetch is still running; the limit does
  // not wait for the fetch to give way.
  ASSERT_TRUE(stubborn.done());
  EXPECT_EQ(stubborn.value(), std::nullopt);
  EXPECT_FALSE(stubbornFinished);
  // 25 and 5 make the 30 seconds the fetch needs. Letting it end here also means it writes its
  // flag while that local variable still exists.
  clock.advance(std::chrono::seconds(5));
  loop.settle();
  EXPECT_TRUE(stubbornFinished);
  EXPECT_EQ(stubborn.value(), std::nullopt);
}

// The clock is never advanced in this test, so neither the 25-second limit nor the hour of work
// can end the wait; the cancellation alone does.
TEST_F(Rewriting, ACancelledCallerGivesNothingAndCancelsTheWork) {
  bool finished = true;
  auto waiting = loop.start(AlertNotification::firstOf<int>(
      clock, std::chrono::seconds(25), [&]() -> asio::awaitable<std::optional<int>> {
        auto executor = co_await asio::this_coro::executor;
        Timer timer(executor, clock);
        finished = co_await timer.waitFor(std::chrono::hours(1));
        // The work still returns 7 after its wait is broken off, but a cancelled caller gets
        // nullopt and the value is dropped.
        co_return 7;
      }));
  waiting.cancel();
  loop.settle();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(waiting.value(), std::nullopt);
  EXPECT_FALSE(finished);
  // Both sleepers are gone, the timer of the limit and that of the work.
  EXPECT_EQ(clock.waiting(), 0u);
}

}  // namespace
}  // namespace velmo
