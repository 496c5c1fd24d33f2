// The request card's rules: chip colours, the answer emphasis, what the diff box shows, and
// the dot of a status line.

#include "VelmoMacUI/Card/MacAnswerEmphasis.h"
#include "VelmoMacUI/Card/MacChipColours.h"
#include "VelmoMacUI/Card/MacDiffBox.h"
#include "VelmoMacUI/Card/StatusLine.h"
#include "VelmoMacUI/MenuBar/MacL10nCard.h"
#include "VelmoMacUI/MenuBar/MacL10nHidden.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace {

using Level = CommandRisk::Level;

// Low and medium share their first colour and differ in the second, while high changes both. The
// name column does two jobs: it is the expected riskLevel text, and it labels a failed comparison
// of the pairs.
TEST(MacChipColours, PairsAndSymbolsByLevel) {
  struct Case {
    Level level;
    MacChipColours::Pair pair;
    const char* symbol;
    const char* name;
  };
  const Case cases[] = {
      {Level::low, {0x1E1A17, 0x4CC27E}, "checkmark.shield.fill", "Low risk"},
      {Level::medium, {0x1E1A17, 0xFFB547}, "exclamationmark.circle.fill", "Medium risk"},
      {Level::high, {0xFFFFFF, 0xD6391C}, "exclamationmark.triangle.fill", "High risk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacChipColours::risk(c.level), c.pair) << c.name;
    EXPECT_EQ(MacChipColours::riskSymbol(c.level), c.symbol);
    EXPECT_EQ(MacL10n::riskLevel(c.level), c.name);
  }
  // This is medium's pair turned round: 0xFFB547 comes first and 0x1E1A17 second. The extra
  // parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(MacChipColours::hiddenCharacters, (MacChipColours::Pair{0xFFB547, 0x1E1A17}));
}

TEST(MacAnswerEmphasis, GuardedRequestsNeverOfferAlwaysAllow) {
  const AlwaysAllowOffer offer("session", "Bash(rm:*)");
  const DisguisedText report(2, true, "rm \\u{202E}x");
  struct Case {
    const char* name;
    std::optional<Level> risk;
    bool disguised;
    bool offered;
    MacAnswerEmphasis expected;
  };
  // In expected, the first flag comes from high risk or from disguised text, and the second needs
  // an offer while the first is unset. The same offer therefore gives {false, true} at medium risk
  // and {true, false} at high risk.
  const Case cases[] = {
      {"high risk with an offer", Level::high, false, true, {true, false}},
      {"hidden characters with an offer", std::nullopt, true, true, {true, false}},
      {"medium risk with an offer", Level::medium, false, true, {false, true}},
      {"low risk with an offer", Level::low, false, true, {false, true}},
      {"nothing at all", std::nullopt, false, false, {false, false}},
      {"high risk, no offer", Level::high, false, false, {true, false}},
  };
  for (const auto& c : cases) {
    // A fresh request for each row, with only the named fields filled in, so nothing carries over
    // from the row before and "nothing at all" tests a default request.
    VelmoRequest request;
    if (c.risk) request.risk = CommandRisk(*c.risk, CommandRisk::Code::deletes);
    if (c.disguised) request.disguised = report;
    if (c.offered) request.alwaysAllow = offer;
    EXPECT_EQ(MacAnswerEmphasis::of(request), c.expected) << c.name;
  }
}

// Lines alternate from index 0, so three lines give "-removed", "+added 1", "-removed". The count
// in more is passed on as given and has no link to the size of the body.
RequestDiff diffOf(std::size_t lines, std::int64_t more) {
  std::vector<std::string> body;
  for (std::size_t i = 0; i < lines; ++i) body.push_back(i % 2 ? "+added " + std::to_string(i) : "-removed");
  return RequestDiff("Sources/App.swift", false, body, more);
}

TEST(MacDiffBox, VisibleLinesToggleAndNote) {
  struct Case {
    std::size_t lines;
    std::int64_t more;
    bool expanded;
    std::size_t visible;
    std::optional<std::string> toggle;
    std::optional<std::string> note;
  };
  // Ten lines show while collapsed, so the toggle starts at eleven. It counts only the lines the
  // diff holds: 30 held and 40 more gives "Show all 30 lines", not 70. The note waits until every
  // held line is visible, which is at once for 5 + 3 but only after expanding for 30 + 40.
  const Case cases[] = {
      {10, 0, false, 10, std::nullopt, std::nullopt},
      {11, 0, false, 10, "Show all 11 lines", std::nullopt},
      {11, 0, true, 11, "Show less", std::nullopt},
      {30, 40, false, 10, "Show all 30 lines", std::nullopt},
      {30, 40, true, 30, "Show less", "40 more lines not shown"},
      {5, 3, false, 5, std::nullopt, "3 more lines not shown"},
      {5, 3, true, 5, std::nullopt, "3 more lines not shown"},
      {0, 7, false, 0, std::nullopt, "7 more lines not shown"},
      {0, 0, false, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const RequestDiff diff = diffOf(c.lines, c.more);
    SCOPED_TRACE(std::to_string(c.lines) + " + " + std::to_string(c.more) + (c.expanded ? " expanded" : ""));
    EXPECT_EQ(MacDiffBox::visibleLines(diff, c.expanded), c.visible);
    // The toggle shows exactly when it has a title, so the two methods must change together.
    EXPECT_EQ(MacDiffBox::showsToggle(diff), c.toggle.has_value());
    EXPECT_EQ(MacDiffBox::toggleTitle(diff, c.expanded), c.toggle);
    EXPECT_EQ(MacDiffBox::note(diff, c.expanded), c.note);
  }
}

TEST(MacDiffBox, MarkersAndTintsByLine) {
  using Tint = MacDiffBox::Tint;
  struct Case {
    const char* line;
    const char* marker;
    const char* text;
    std::optional<Tint> tint;
  };
  // The marker comes from the line's kind and the text from the raw line without its first
  // character. A removed line gets U+2212, the minus sign, in place of its hyphen. A "@@" line
  // keeps no text at all, and an empty line is treated like an unchanged one.
  const Case cases[] = {
      {"-x", "\u2212", "x", Tint{Tint::Hue::red, 0.14}},
      {"+x", "+", "x", Tint{Tint::Hue::green, 0.16}},
      {" x", " ", "x", std::nullopt},
      {"@@", "\u22EF", "", std::nullopt},
      {"", " ", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto kind = RequestDiff::kind(c.line);
    EXPECT_EQ(MacDiffBox::marker(kind), c.marker) << c.line;
    EXPECT_EQ(RequestDiff::text(c.line), c.text) << c.line;
    EXPECT_EQ(MacDiffBox::tint(kind), c.tint) << c.line;
  }
}

TEST(StatusLine, DotOrder) {
  using Dot = StatusLine::Dot;
  struct Case {
    bool healthy, neutral, critical;
    Dot dot;
  };
  // Neutral wins over both other flags, then healthy wins over critical, so {true, false, true} is
  // still healthy. Warning is what remains when no flag is set.
  const Case cases[] = {
      {true, true, false, Dot::neutral},  {true, true, true, Dot::neutral},   {false, true, true, Dot::neutral},
      {true, false, true, Dot::healthy},  {true, false, false, Dot::healthy}, {false, false, true, Dot::critical},
      {false, false, false, Dot::warning},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusLine::dot(c.healthy, c.neutral, c.critical), c.dot) << c.healthy << c.neutral << c.critical;
  }
}

TEST(MacL10nCard, CountsAndTexts) {
  EXPECT_EQ(MacL10n::count(0), "0");
  EXPECT_EQ(MacL10n::count(3), "3");
  EXPECT_EQ(MacL10n::hiddenCharactersChip(), "Hidden characters shown as codes");
}

}  // namespace
}  // namespace velmo
