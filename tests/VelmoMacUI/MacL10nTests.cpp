/*
 * Compares finished sentences from MacL10n with the expected wording under a known language,
 * locale and zone. The resource folder is chosen once, while namespace-scope constants are set up,
 * and holds for the whole process, so that choice has to come before the first read of a text.
 * Each test keeps an environment guard alive while it reads, and the German part lays a
 * process-wide language over it for one block. The rules for placeholders are checked at compile
 * time by static assertions, the wordings at run time, many of them from tables of input and text.
 */
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAge.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nAlways.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nHeader.h"
#include "VelmoMacUI/MenuBar/MacL10nList.h"
#include "VelmoMacUI/MenuBar/MacL10nOnboarding.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/MenuBar/MacL10nRequests.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Localization/Localizer.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;
using testing::ScopedEnvironment;

// Every suite of this program reads the texts of the test folder: the code's English defaults
// and a German table of a few keys.
const bool testTexts = MacL10n::useResources(std::filesystem::path(VELMO_TEST_DATA_DIR) / "Resources");

// The user's language and zone come only from what a test sets.
ScopedEnvironment english(const char* locale = nullptr) {
  // LC_ALL is the one locale variable a caller can set, because it outranks LC_MESSAGES, LC_TIME
  // and LANG. TZ is fixed, so at1405 reads as 14:05 wherever the tests run.
  return {{"LANGUAGE", nullptr}, {"LC_ALL", locale}, {"LC_MESSAGES", nullptr},
          {"LC_TIME", nullptr},  {"LANG", nullptr},  {"TZ", "UTC"}};
}

// Sets the language for the whole process, not for one object, so it must end before English is
// expected again. The destructor goes back to no language at all rather than to the previous one,
// so a nested use would not restore the outer.
struct ProcessLanguage {
  explicit ProcessLanguage(std::optional<std::string> language) { Localizer::setLanguage(std::move(language)); }
  ~ProcessLanguage() { Localizer::setLanguage(std::nullopt); }
};

// What a member's arguments must be for its English default to compile.
using MacL10n::detail::Slot;
using MacL10n::detail::takes;
// A doubled percent sign is literal text and takes no argument, so this format fits an empty list.
static_assert(takes("Plain, 100%% sure", {}));
// Position 1 is used twice and still needs just one argument: slots are matched by position, not
// by how many placeholders there are.
static_assert(takes("%1$@ waits %2$lld min; %1$@ asks", {Slot::text, Slot::number}));
static_assert(takes("%2$@ liest %1$@", {Slot::text, Slot::text}));
static_assert(!takes("%@", {}));                                    // a placeholder without an argument
static_assert(!takes("Plain", {Slot::text}));                       // an argument without a placeholder
static_assert(!takes("%lld", {Slot::text}));                        // the other type
static_assert(!takes("%1$@ %@", {Slot::text, Slot::text}));         // mixed forms
static_assert(!takes("%s or %d", {Slot::text, Slot::number}));      // printf's own
static_assert(!takes("%2$@", {Slot::text, Slot::text}));            // the first never taken

// 2024-05-06 14:05:00 UTC.
const system_clock::time_point at1405 = system_clock::from_time_t(1715004300);

// Walks English, then German, then English again within one process, so a text kept from an
// earlier read would show up as the wrong language.
TEST(MacL10n, TextsFollowTheLanguageOnEveryRead) {
  // The constant is initialised before main runs the tests. A false value means some text was read
  // even earlier and the other checks would compare against the wrong folder.
  ASSERT_TRUE(testTexts) << "no text was read before the test folder was chosen";
  const auto environment = english();
  EXPECT_EQ(MacL10n::allow(), "Allow");
  // The late call has to be turned down without effect: the German texts below still come from the
  // folder chosen first.
  EXPECT_FALSE(MacL10n::useResources("/elsewhere")) << "the localizer is made once";
  {
    // The inner block bounds the German part: the guard's destructor at its closing brace brings
    // English back for the reads after it.
    const ProcessLanguage german("de");
    EXPECT_EQ(MacL10n::allow(), "Erlauben");
    EXPECT_EQ(MacL10n::locale(), "de");
    // A translation may put the placeholders in another order.
    EXPECT_EQ(MacL10n::ownFileWrites("~/.kiro/velmo.json", "Kiro CLI"), "Kiro CLI liest ~/.kiro/velmo.json");
    // One whose placeholders do not fit its arguments is not used.
    EXPECT_EQ(MacL10n::thisMac("Studio"), "This Mac: Studio");
    EXPECT_EQ(MacL10n::nothingPending(), "Nothing pending") << "a key the table lacks";
  }
  EXPECT_EQ(MacL10n::allow(), "Allow");
  // A placeholder may stand twice.
  EXPECT_EQ(MacL10n::agentAskFirstLine("Amp", 5),
            "When Amp needs your approval, your iPhone or iPad is asked first. With no answer within 5 min, Amp asks "
            "you on the Mac as usual.");
}

// Each unit starts exactly at its boundary and the remainder is dropped: 3599 s / 60 gives 59 min,
// 3600 s gives 1 h, and 86399 s / 3600 gives 23 h.
TEST(MacL10n, AgesCountWholeSecondsTowardZero) {
  const auto environment = english();
  const system_clock::time_point from = at1405;
  // The value 59 s + 999 ms guards against rounding up to a minute. The negative spans put the
  // moment after the current time, and they read as "just now" however far ahead it lies.
  const std::pair<system_clock::duration, std::string> cases[] = {
      {59s, "just now"},         {59s + 999ms, "just now"}, {60s, "1 min ago"}, {3599s, "59 min ago"},
      {3600s, "1 h ago"},        {86399s, "23 h ago"},      {86400s, "1 d ago"}, {-1s, "just now"},
      {-86400s * 3, "just now"}, {0s, "just now"},
  };
  // On failure this prints the clock's own ticks, not seconds.
  for (const auto& [span, text] : cases) EXPECT_EQ(MacL10n::age(from, from + span), text) << span.count();
}

TEST(MacL10n, RiskSentencesTakeTheArgumentOrTheirCodesStandIn) {
  const auto environment = english();
  using Level = CommandRisk::Level;
  using Code = CommandRisk::Code;
  // A code whose sentence has no place for an argument ignores it, as the force push does with
  // "origin". A code the texts don't know falls back on the level: high gives "Risky command",
  // medium and low give "Runs a command". The known unknownCommand keeps "Runs a command" even at
  // high.
  const struct {
    CommandRisk risk;
    std::string sentence;
  } cases[] = {
      {{Level::high, Code::deletes, "build"}, "Deletes build"},
      {{Level::high, Code::deletes}, "Deletes these files"},
      {{Level::high, Code::recursiveDelete}, "Deletes these files and everything in it"},
      {{Level::medium, Code::uploads}, "Sends files to a server"},
      {{Level::medium, Code::uploads, "example.com"}, "Sends files to example.com"},
      {{Level::medium, Code::download}, "Downloads from a server"},
      {{Level::high, Code::diskErase}, "Can erase a disk (?)"},
      {{Level::high, Code::diskErase, "/dev/sda"}, "Can erase a disk (/dev/sda)"},
      {{Level::medium, Code::packageInstall}, "Installs or removes software with ?"},
      {{Level::high, Code::killProcesses, "node"}, "Stops running programs (node)"},
      {{Level::high, Code::gitForcePush, "origin"}, "Overwrites the remote branch’s history (force push)"},
      {{Level::low, Code::readOnly}, "Read-only"},
      {{Level::low, Code::disguised}, "Contains hidden or look-alike characters"},
      {{Level::high, Code::disguised}, "Contains hidden or look-alike characters"},
      {{Level::high, "newCode"}, "Risky command"},
      {{Level::medium, "newCode", "x"}, "Runs a command"},
      {{Level::low, "newCode"}, "Runs a command"},
      {{Level::high, Code::unknownCommand}, "Runs a command"},
  };
  for (const auto& c : cases) EXPECT_EQ(MacL10n::riskSentence(c.risk), c.sentence) << c.risk.code();
  EXPECT_EQ(MacL10n::riskLevel(Level::low), "Low risk");
  EXPECT_EQ(MacL10n::riskLevel(Level::medium), "Medium risk");
  EXPECT_EQ(MacL10n::riskLevel(Level::high), "High risk");
}

TEST(MacL10n, AlwaysAllowRulesAreWordedByScope) {
  const auto environment = english();
  using Scope = AlwaysAllowOffer::Scope;
  // Scopes are compared as exact strings: "session " with its trailing blank matches none of them
  // and gets the plain wording, just like an empty scope. The session wording leaves out "always",
  // since that permission ends with the session.
  const std::pair<std::string_view, std::string> cases[] = {
      {Scope::session, "Allows “npm test” until this session ends"},
      {Scope::localSettings, "Always allow “npm test” in this project"},
      {Scope::projectSettings, "Always allow “npm test” in this project, for everyone sharing its settings"},
      {Scope::userSettings, "Always allow “npm test” in all your projects"},
      {Scope::hermes, "Always allow “npm test” commands in Hermes"},
      {"session ", "Always allow “npm test”"},
      {"", "Always allow “npm test”"},
  };
  for (const auto& [scope, text] : cases) {
    EXPECT_EQ(MacL10n::alwaysAllowRule(AlwaysAllowOffer(scope, "npm test")), text) << scope;
  }
}

TEST(MacL10n, TimesOfDayFollowTheLocaleAndTheZone) {
  {
    // The block ends the British environment before the American one is set up, so the two guards
    // never overlap.
    const auto environment = english("en_GB.UTF-8");
    // The POSIX name becomes a language tag: the underscore turns into a hyphen and the codeset
    // after the dot is dropped.
    EXPECT_EQ(MacL10n::locale(), "en-GB");
    EXPECT_EQ(MacL10n::timeOfDay(at1405), "14:05");
    EXPECT_EQ(MacL10n::testWaiting(at1405), "Sent at 14:05, waiting…");
  }
  const auto environment = english("en_US.UTF-8");
  // Between the time and PM stands U+202F, a narrow no-break space, so an ordinary space in the
  // expected text would fail.
  EXPECT_EQ(MacL10n::timeOfDay(at1405), "2:05\u202FPM");
  // Without a channel the suffix goes together with its separating dot, so no dangling " · " is
  // left.
  const std::pair<std::optional<VelmoAnswer::Channel>, std::string> channels[] = {
      {std::nullopt, "Received at 2:05\u202FPM"},
      {VelmoAnswer::Channel::icloud, "Received at 2:05\u202FPM · iCloud"},
      {VelmoAnswer::Channel::lan, "Received at 2:05\u202FPM · Wi-Fi"},
  };
  for (const auto& [channel, text] : channels) EXPECT_EQ(MacL10n::testReceived(channel, at1405), text);
}

TEST(MacL10n, CountsNamesAndListsPickTheirWording) {
  const auto environment = english();
  // Zero takes the plural form; 1 alone takes the singular.
  EXPECT_EQ(MacL10n::connectDoneTitle(0), "0 agents connected");
  EXPECT_EQ(MacL10n::connectDoneTitle(1), "1 agent connected");
  EXPECT_EQ(MacL10n::connectDoneTitle(2), "2 agents connected");
  EXPECT_EQ(MacL10n::onbWelcomePromise(),
            "When Claude Code, Codex, Cursor or any of 15 coding agents asks before acting on this Mac, your iPhone or "
            "iPad shows it and you answer with a tap.");

  // One list serves three lengths: the span's first(n) cuts it to one or two names. The last pair
  // is joined by "or" with no comma before it.
  const std::vector<std::string> names{"A", "B", "C"};
  EXPECT_EQ(MacL10n::orList({}), "");
  EXPECT_EQ(MacL10n::orList(std::span(names).first(1)), "A");
  EXPECT_EQ(MacL10n::orList(std::span(names).first(2)), "A or B");
  EXPECT_EQ(MacL10n::orList(names), "A, B or C");
  // Only the part with the list is compared, so the rest of the line can be reworded without
  // breaking this check.
  EXPECT_THAT(MacL10n::allowStartLine(), ::testing::HasSubstr(" running Claude Code, Codex or Hermes, in one "));

  // The "mcp:" prefix is cut and the remainder shown as it is, even when nothing remains. An id
  // without a known name, such as "zed", is shown unchanged.
  const std::pair<std::string, std::string> agents[] = {
      {"mcp:notes", "notes"}, {"mcp:", ""},      {"claude", "Claude Code"}, {"codex", "Codex"}, {"zed", "zed"},
      {"grok", "Grok Build"}, {"Codex", "Codex"}, {"hermes", "Hermes"},
  };
  for (const auto& [id, name] : agents) EXPECT_EQ(MacL10n::agentName(id), name) << id;

  const std::pair<AgentLink, std::string> links[] = {
      {AgentLink::connected, MacL10n::connected()},
      {AgentLink::notConnected, MacL10n::notConnected()},
      {AgentLink::unreadable, MacL10n::unreadable()},
  };
  for (const auto& [link, text] : links) EXPECT_EQ(MacL10n::agentLink(link), text) << rawValue(link);
  // The loop compares one MacL10n read with another, which would still agree if a text changed.
  // This literal pins the actual wording.
  EXPECT_EQ(MacL10n::agentLink(AgentLink::unreadable), "Not connected (unreadable settings)");
}

}  // namespace
}  // namespace velmo
