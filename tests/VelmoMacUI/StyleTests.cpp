// The style kit's rules: which surface is drawn, contrast ratios, how a pill is rendered on
// each surface, and how an agent's chip looks with and without its logo.

#include "VelmoMacUI/Style/MacAgentChip.h"
#include "VelmoMacUI/Style/MacSurface.h"
#include "VelmoMacUI/Style/MacSurfaceColours.h"
#include "VelmoMacUI/Style/PillButtonStyle.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmo {
namespace {

TEST(MacSurface, ChooseOverEveryCombination) {
  struct Case {
    bool glass, reduceTransparency, increaseContrast;
    MacSurface expected;
  };
  const Case cases[] = {
      {true, false, false, MacSurface::glass},   {false, false, false, MacSurface::material},
      {true, true, false, MacSurface::opaque},   {true, false, true, MacSurface::opaque},
      {true, true, true, MacSurface::opaque},    {false, true, false, MacSurface::opaque},
      {false, false, true, MacSurface::opaque},  {false, true, true, MacSurface::opaque},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacSurfaces::choose(c.glass, c.reduceTransparency, c.increaseContrast), c.expected)
        << c.glass << c.reduceTransparency << c.increaseContrast;
  }
}

TEST(MacSurface, OverridesBypassTheSettingsButGlassNeedsTheSystem) {
  ASSERT_FALSE(MacSurfaces::glassAvailable);
  EXPECT_EQ(MacSurfaces::resolved(MacSurface::glass, false, false), MacSurface::material);
  EXPECT_EQ(MacSurfaces::resolved(MacSurface::glass, true, true), MacSurface::material);
  EXPECT_EQ(MacSurfaces::resolved(MacSurface::material, true, false), MacSurface::material);
  EXPECT_EQ(MacSurfaces::resolved(MacSurface::opaque, false, false), MacSurface::opaque);
  EXPECT_EQ(MacSurfaces::resolved(std::nullopt, false, false), MacSurface::material);
  EXPECT_EQ(MacSurfaces::resolved(std::nullopt, true, false), MacSurface::opaque);
  EXPECT_EQ(MacSurfaces::resolved(std::nullopt, false, true), MacSurface::opaque);
}

TEST(MacSurface, RawValuesAreExactAndInOrder) {
  const auto cases = allCases<MacSurface>();
  ASSERT_EQ(cases.size(), 3u);
  EXPECT_EQ(rawValue(cases[0]), "glass");
  EXPECT_EQ(rawValue(cases[1]), "material");
  EXPECT_EQ(rawValue(cases[2]), "opaque");
  for (const auto surface : cases) EXPECT_EQ(fromRawValue<MacSurface>(rawValue(surface)), surface);
  for (const char* bad : {"Glass", "OPAQUE", " material", "", "clear"}) {
    EXPECT_EQ(fromRawValue<MacSurface>(bad), std::nullopt) << bad;
  }
}

TEST(MacSurfaceColours, ContrastOfOpaqueNumbers) {
  EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(0xFFFFFFu, 0x000000u), 21.0);
  EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(0x000000u, 0xFFFFFFu), 21.0);
  for (const std::uint32_t colour : {0x000000u, 0xFF7A1Au, 0x808080u, 0xFFFFFFu}) {
    EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(colour, colour), 1.0) << std::hex << colour;
  }
  // The high-risk badge's white on red is readable.
  EXPECT_GT(MacSurfaceColours::contrast(0xFFFFFFu, 0xD6391Cu), 4.5);
}

TEST(MacSurfaceColours, ContrastCompositesTheForegroundAtItsOpacity) {
  const MacColour white = MacColour::rgb(0xFFFFFF), black = MacColour::rgb(0x000000);
  EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(white, black), 21.0);
  EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(black, white), 21.0);
  // A transparent foreground is the background itself, whatever either colour is.
  for (const auto background : {black, white, MacColour::rgb(0xFF7A1A), MacColour::rgb(0x2B221B, 0.3)}) {
    EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(white.opacity(0), background), 1.0);
    EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(MacColour::rgb(0xD6391C, 0), background), 1.0);
  }
  // Half white over black is a mid grey: its ratio lies between the two extremes, and the
  // background's own opacity plays no part.
  const double half = MacSurfaceColours::contrast(white.opacity(0.5), black);
  EXPECT_GT(half, 4.0);
  EXPECT_LT(half, 6.0);
  EXPECT_DOUBLE_EQ(MacSurfaceColours::contrast(white.opacity(0.5), black.opacity(0.2)), half);
  // More ink, more contrast.
  EXPECT_LT(half, MacSurfaceColours::contrast(white.opacity(0.8), black));
}

TEST(PillButtonStyle, LookByKindAndSurface) {
  using Kind = PillButtonStyle::Kind;
  using Look = PillButtonStyle::Look;
  struct Case {
    Kind kind;
    Look glass;
  };
  const Case cases[] = {
      {Kind::primary, Look::glassTinted()}, {Kind::secondary, Look::glass()},
      {Kind::quiet, Look::drawn(Kind::quiet)}, {Kind::selected, Look::glassTinted()},
      {Kind::destructive, Look::drawn(Kind::destructive)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.kind)));
    EXPECT_EQ(PillButtonStyle::look(c.kind, MacSurface::glass), c.glass);
    EXPECT_EQ(PillButtonStyle::look(c.kind, MacSurface::material), Look::drawn(c.kind));
    EXPECT_EQ(PillButtonStyle::look(c.kind, MacSurface::opaque), Look::drawn(c.kind));
  }
  EXPECT_NE(Look::drawn(Kind::quiet), Look::drawn(Kind::primary));
}

// Which logo names the chip asks for, and the answer it gets.
struct Images {
  std::set<std::string> present;
  std::vector<std::string> asked;
  std::function<bool(std::string_view)> lookup() {
    return [this](std::string_view name) {
      asked.emplace_back(name);
      return present.contains(std::string(name));
    };
  }
};

TEST(MacAgentChip, WithALogoTheChipIsNeutral) {
  Images images{{"agent-claude", "agent-codex-dark"}, {}};
  const auto claude = MacAgentChip::look("claude", std::nullopt, false, images.lookup());
  EXPECT_EQ(claude, (MacAgentChip::Look{"Claude", "agent-claude", 0xFCE9D2, 0x1E1A17, MacColour::rgb(0x1E1A17, 0.12)}));
  const auto claudeDark = MacAgentChip::look("claude", std::nullopt, true, images.lookup());
  EXPECT_EQ(claudeDark, (MacAgentChip::Look{"Claude", "agent-claude", 0x2B221B, 0xFFF1DF, MacColour::rgb(0xFFF1DF, 0.18)}));
  const auto codexDark = MacAgentChip::look("codex", std::nullopt, true, images.lookup());
  EXPECT_EQ(codexDark.logo, "agent-codex-dark");
  EXPECT_EQ(images.asked, (std::vector<std::string>{"agent-claude", "agent-claude", "agent-codex-dark"}));
  // A label is shown in full, still with the logo on the neutral tone.
  const auto labelled = MacAgentChip::look("claude", "A label well over twelve", false, images.lookup());
  EXPECT_EQ(labelled.text, "A label well over twelve");
  EXPECT_EQ(labelled.logo, "agent-claude");
  EXPECT_EQ(labelled.fill, 0xFCE9D2u);
}

TEST(MacAgentChip, WithoutALogoTheAgentsOwnTone) {
  Images none;
  struct Case {
    const char* agent;
    bool dark;
    MacAgentChip::Look expected;
  };
  const Case cases[] = {
      // Grok's image missing: its own black, a border only where the tone has an outline.
      {"grok", false, {"Grok", std::nullopt, 0x000000, 0xFFFFFF, std::nullopt}},
      {"grok", true, {"Grok", std::nullopt, 0x000000, 0xFFFFFF, MacColour::rgb(0xFFF1DF)}},
      {"kilo", false, {"Kilo", std::nullopt, 0xFFDD00, 0x1E1A17, MacColour::rgb(0x736400)}},
      // No style and no logo: the neutral tone with its outline.
      {"mcp:github", false, {"Github", std::nullopt, 0xFCE9D2, 0x1E1A17, MacColour::rgb(0x806C5B)}},
      {"mcp:github", true, {"Github", std::nullopt, 0x2B221B, 0xFFF1DF, MacColour::rgb(0xB39C87)}},
      {"perplexity", false, {"Perplexity", std::nullopt, 0x20808D, 0xFFFFFF, std::nullopt}},
      {"a-very-long-agent-name", false, {"A-very-long\u2026", std::nullopt, 0xFCE9D2, 0x1E1A17, MacColour::rgb(0x806C5B)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacAgentChip::look(c.agent, std::nullopt, c.dark, none.lookup()), c.expected)
        << c.agent << (c.dark ? " dark" : " light");
  }
  // Perplexity has no artwork at all, so nothing is asked for it.
  none.asked.clear();
  MacAgentChip::look("perplexity", std::nullopt, false, none.lookup());
  EXPECT_TRUE(none.asked.empty());
}

TEST(MacAgentChip, AccessibleNameIsTheProductName) {
  EXPECT_EQ(MacAgentChip::accessibleName("claude"), "Claude Code");
  EXPECT_EQ(MacAgentChip::accessibleName("mcp:github"), "github");
  EXPECT_EQ(MacAgentChip::accessibleName("someone"), "someone");
}

}  // namespace
}  // namespace velmo
