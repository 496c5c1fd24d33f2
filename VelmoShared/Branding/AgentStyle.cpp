/*
 * Finds the display style for an agent id and does the colour arithmetic for judging such styles.
 * A lookup trims and lowercases the id, then searches an index over one fixed table; an unknown id
 * gets a copy of the neutral style with a name made from the id itself. Table and index are built
 * on first use and then only read. The colour functions share one conversion from sRGB bytes to
 * linear light, from which luminance, contrast and Lab distance follow.
 */
#include "VelmoShared/Branding/AgentStyle.h"

#include "VelmoShared/Text/Text.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmo {
namespace {

constexpr std::uint32_t ink = 0x1E1A17;    // the dark text used on light fills
constexpr std::uint32_t cream = 0xFFF1DF;  // outline of near-black fills in dark appearance

// A row without a product leaves it unset, and displayName() then falls back to the short name.
AgentStyle row(std::string id, std::string name, AgentStyle::Tone light, AgentStyle::Tone dark, std::string source,
               std::optional<std::string> product = std::nullopt) {
  return AgentStyle{std::move(id), std::move(name), light, dark, std::move(source), std::move(product)};
}

AgentStyle::Tone same(std::uint32_t fill, std::uint32_t text) { return {fill, text, std::nullopt}; }

// Must not change once built: the index holds pointers to these elements and views of their ids,
// and logoAsset() compares the same ids with the logo table. Ids have to be lower case here,
// because of() looks them up lowercased.
const std::vector<AgentStyle>& rows() {
  static const std::vector<AgentStyle> table = {
      row("claude", "Claude", same(0xD97757, ink), same(0xD97757, ink),
          "The terracotta of the maker's published brand colours.", "Claude Code"),
      row("hermes", "Hermes", same(0x000000, 0xFFFFFF), {0x000000, 0xFFFFFF, cream},
          "The black and white of the project's published logo."),
      row("codex", "Codex", same(0x0D0D0D, 0xFFFFFF), same(0xFFFFFF, 0x0D0D0D),
          "The near-black of the maker's published brand guidelines, inverted in dark appearance."),
      row("gemini", "Gemini CLI", same(0x4796E3, ink), same(0x4796E3, ink),
          "The blue of the product's published logo gradient."),
      row("grok", "Grok", same(0x000000, 0xFFFFFF), {0x000000, 0xFFFFFF, cream},
          "The black of the maker's published brand kit.", "Grok Build"),
      row("perplexity", "Perplexity", same(0x20808D, 0xFFFFFF), same(0x20808D, 0xFFFFFF),
          "The teal of the maker's published brand colours."),
      row("cursor", "Cursor", same(0x26251E, 0xFFFFFF), same(0xEDECEC, 0x26251E),
          "The charcoal and light grey of the maker's published brand assets."),
      row("antigravity", "Antigravity", same(0x3687FD, ink), same(0x3687FD, ink),
          "The blue of the product's published logo."),
      row("opencode", "OpenCode", same(0x211E1E, 0xFFFFFF), {0x211E1E, 0xFFFFFF, cream},
          "The near-black of the project's published brand page."),
      row("copilot", "Copilot", same(0x8534F3, 0xFFFFFF), same(0x8534F3, 0xFFFFFF),
          "The purple of the product's published brand colours.", "GitHub Copilot"),
      row("devin", "Devin", same(0x39BDD6, ink), same(0x39BDD6, ink), "The cyan of the maker's published logo."),
      row("kiro", "Kiro", same(0xC6A0FF, ink), same(0xC6A0FF, ink), "The lavender of the product's published logo."),
      row("droid", "Droid", same(0x1F1D1C, 0xEEEEEE), {0x1F1D1C, 0xEEEEEE, cream},
          "The near-black of the maker's published brand assets.", "Factory Droid"),
      row("qwen", "Qwen", same(0x615CED, 0xFFFFFF), same(0x615CED, 0xFFFFFF),
          "The violet of the product's published logo.", "Qwen Code"),
      row("kilo", "Kilo", {0xFFDD00, ink, 0x736400}, same(0xFFDD00, ink),
          "The yellow of the product's published brand colours.", "Kilo Code"),
      row("amp", "Amp", same(0x091C1E, 0x00FF88), {0x091C1E, 0x00FF88, cream},
          "The deep green and signal green of the product's published brand page."),
  };
  return table;
}

// Keys are views into the ids of rows(), not copies, which holds because that table lives until
// the program ends.
const std::unordered_map<std::string_view, const AgentStyle*>& index() {
  static const auto built = [] {
    std::unordered_map<std::string_view, const AgentStyle*> out;
    for (const auto& style : rows()) {
      // Two rows with one id are a fault of the table itself.
      if (!out.emplace(style.id, &style).second) std::abort();
    }
    return out;
  }();
  return built;
}

// Tied to the rows by id text alone. A row with no entry here, such as "perplexity", simply has no
// logo; the flag says whether a separate dark image exists.
constexpr AgentStyle::Logo logoTable[] = {
    {"claude", false}, {"hermes", true},      {"codex", true},     {"gemini", false}, {"grok", false},
    {"cursor", true},  {"antigravity", false}, {"opencode", false}, {"copilot", true}, {"devin", true},
    {"kiro", false},   {"droid", false},       {"qwen", false},     {"kilo", false},   {"amp", false},
};

// The sRGB transfer curve undone: a straight line near black, a power curve above it. It maps 0 to
// 0 and 1 to 1.
double linear(double v) noexcept { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// Takes the lowest byte only, so callers can shift without masking: 0xD97757 >> 8 is 0xD977, and
// 0x77 is used. The argument's type picks this overload, so a channel already scaled to 0 to 1
// must be passed as a double.
double linear(std::uint32_t byte) noexcept { return linear(static_cast<double>(byte & 0xFF) / 255.0); }

struct Linear {
  double r, g, b;
};

Linear linear3(std::uint32_t colour) noexcept { return {linear(colour >> 16), linear(colour >> 8), linear(colour)}; }

struct Lab {
  double l, a, b;
};

// Goes from linear RGB to XYZ, each axis divided by its value for D65 white, and then to Lab.
// White therefore comes out near L 100 with a and b near 0. Black gives f = 16 / 116 on all three
// axes, hence L = 116 * 16 / 116 - 16 = 0.
Lab lab(std::uint32_t colour) noexcept {
  const auto [r, g, b] = linear3(colour);
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  // The cube root is too steep near zero, so small values take a straight line that meets it at
  // the threshold.
  const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

}  // namespace

// A dark request for an agent without a dark image gets the ordinary one: "claude" gives
// "agent-claude" either way, while "codex" gives "agent-codex-dark".
std::optional<std::string> AgentStyle::logoAsset(bool darkAppearance) const {
  for (const auto& logo : logoTable) {
    if (!isNeutral() && logo.id == id) {
      return "agent-" + id + (darkAppearance && logo.hasDarkVariant ? "-dark" : "");
    }
  }
  return std::nullopt;
}

// Known ids return their row as it stands. Otherwise the name is built from the trimmed text with
// its own case kept: "myTool" becomes "MyTool", and "MCP:files" becomes "Files" because the prefix
// is matched on the lowercased text.
AgentStyle AgentStyle::of(std::string_view agent) {
  const std::string trimmed = Text::trimmed(agent);
  const std::string lower = Text::lowercased(trimmed);
  const auto& ids = index();
  if (const auto hit = ids.find(lower); hit != ids.end()) return *hit->second;

  // Works on whole characters rather than bytes, so a first letter of several bytes is uppercased
  // as one piece.
  std::vector<std::string> characters = Text::characters(trimmed);
  std::size_t start = 0;
  if (Text::prefix(lower, 4) == "mcp:") start = 4;
  std::string readable;
  for (std::size_t i = start; i < characters.size(); ++i) {
    readable += i == start ? Text::uppercased(characters[i]) : characters[i];
  }
  // A copy, so the shared neutral style keeps its blank name. The id stays empty too, which is how
  // isNeutral() still recognises the result. A bare "mcp:" leaves nothing readable and is named
  // "?".
  AgentStyle style = neutral();
  style.name = readable.empty() ? "?" : std::move(readable);
  return style;
}

std::string AgentStyle::displayName(std::string_view agent) { return of(agent).displayName(); }

std::string AgentStyle::chipName(std::string_view name) { return Text::clip(name, chipNameLimit); }

std::span<const AgentStyle> AgentStyle::table() { return rows(); }

// Only colours and source are filled in here; of() supplies the name.
const AgentStyle& AgentStyle::neutral() {
  static const AgentStyle style{"",
                                "",
                                {0xFCE9D2, ink, 0x806C5B},
                                {0x2B221B, cream, 0xB39C87},
                                "Velmo Dassik's own neutral (--surf2 and --muted)",
                                std::nullopt};
  return style;
}

std::span<const AgentStyle::Logo> AgentStyle::logos() { return logoTable; }

// The three weights add up to 1, so white gives exactly the top of the range. Green weighs most
// and blue least.
double AgentStyle::luminance(double red, double green, double blue) noexcept {
  return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

double AgentStyle::luminance(std::uint32_t colour) noexcept {
  const auto channel = [colour](int shift) { return static_cast<double>((colour >> shift) & 0xFF) / 255.0; };
  return luminance(channel(16), channel(8), channel(0));
}

// The lighter value goes on top, so the order of arguments does not matter and the ratio is at
// least 1. White on black gives 1.05 / 0.05 = 21, and the added 0.05 also keeps the divisor above
// zero for black.
double AgentStyle::contrastOfLuminances(double a, double b) noexcept {
  const double hi = a > b ? a : b;
  const double lo = a > b ? b : a;
  return (hi + 0.05) / (lo + 0.05);
}

double AgentStyle::contrast(std::uint32_t a, std::uint32_t b) noexcept {
  return contrastOfLuminances(luminance(a), luminance(b));
}

// Plain Euclidean distance in Lab: equal colours give 0, black against white about 100.
double AgentStyle::deltaE(std::uint32_t a, std::uint32_t b) noexcept {
  const Lab x = lab(a);
  const Lab y = lab(b);
  return std::sqrt((x.l - y.l) * (x.l - y.l) + (x.a - y.a) * (x.a - y.a) + (x.b - y.b) * (x.b - y.b));
}

}  // namespace velmo
