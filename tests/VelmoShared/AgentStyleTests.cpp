/*
 * Checks how an agent's raw name becomes a display style, and how the brand mark is drawn to PNG.
 * The style tests go through the table for unique ids and readable colours, then look up known and
 * unknown names and follow the result to its chip text and logo name. The colour maths behind the
 * readability limits is checked against known values. The brand mark tests turn the PNG back into
 * pixels with Cairo and sample points given on a 1024-unit grid, so the same points serve at
 * several sizes.
 */
#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Branding/BrandMark.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <memory>
#include <set>

namespace velmo {
namespace {

// Every row is found by its own id, and is drawn so it can be read: the text on its fill stands
// out in both appearances, and a fill close to the background carries an outline that does not.
TEST(AgentStyle, EveryRowIsFoundByItsIdAndReadableInBothAppearances) {
  constexpr std::uint32_t lightBackground = 0xFFFFFF;
  constexpr std::uint32_t darkBackground = 0x000000;
  // Collects the ids seen so far; insert reports false in its second member when an id comes up
  // again.
  std::set<std::string> ids;
  for (const auto& style : AgentStyle::table()) {
    EXPECT_TRUE(ids.insert(style.id).second) << style.id << " has two rows";
    EXPECT_FALSE(style.isNeutral());
    EXPECT_EQ(AgentStyle::of(style.id), style);
    EXPECT_FALSE(style.name.empty()) << style.id;
    EXPECT_FALSE(style.source.empty()) << style.id;
    // Both appearances go through the same two checks, each against its own background.
    for (const auto& [tone, background] : {std::pair{style.light, lightBackground}, std::pair{style.dark, darkBackground}}) {
      EXPECT_GE(AgentStyle::contrast(tone.fill, tone.text), 4.5) << style.id;
      // What must stand out from the background is the outline where there is one, otherwise the
      // fill itself. A new row whose fill lies within 5 of white or black therefore needs an
      // outline in that appearance.
      const std::uint32_t edge = tone.outline.value_or(tone.fill);
      EXPECT_GT(AgentStyle::deltaE(edge, background), 5.0) << style.id;
    }
  }
  EXPECT_TRUE(AgentStyle::neutral().isNeutral());
  // An empty agent name has to come out neutral, so no row may claim the empty id.
  EXPECT_FALSE(ids.contains(""));
}

TEST(AgentStyle, LookupTrimsAndIgnoresCaseAndNamesStrangersReadably) {
  EXPECT_EQ(AgentStyle::of(" Claude\n").id, "claude");
  EXPECT_EQ(AgentStyle::of("CODEX").id, "codex");

  // For a name without a row, the text is trimmed, a leading "mcp:" is dropped in any case, and
  // the first character of the rest is upper-cased. " mcp:x y " thus becomes "X y". When nothing
  // is left, the name is "?".
  struct Case {
    const char* agent;
    const char* name;
  } strangers[] = {
      {"mcp:weather", "Weather"},
      {"MCP:Weather", "Weather"},
      {"Mcp:claude", "Claude"},     // the prefix makes it a stranger, even with a known rest
      {" mcp:x y ", "X y"},
      {"aider", "Aider"},
      {"\u00e9lan", "\u00c9lan"},
      {"\u00dfx", "SSx"},           // full upper-casing of the first character
      {"e\u0301t\u00e9", "E\u0301t\u00e9"},
      {"mcp:", "?"},
      {"", "?"},
      {" \t\n", "?"},
  };
  for (const auto& c : strangers) {
    const auto style = AgentStyle::of(c.agent);
    EXPECT_EQ(style.name, c.name) << c.agent;
    EXPECT_TRUE(style.isNeutral()) << c.agent;
    // A stranger has no product name, so displayName falls back to the name; its colours are those
    // of the neutral style.
    EXPECT_EQ(style.product, std::nullopt);
    EXPECT_EQ(style.light, AgentStyle::neutral().light);
    EXPECT_EQ(style.dark, AgentStyle::neutral().dark);
    EXPECT_EQ(style.displayName(), c.name);
    EXPECT_EQ(style.logoAsset(false), std::nullopt) << c.agent;
  }

  // Here displayName takes the raw agent text and does the lookup itself. Known agents may show a
  // longer name than their id suggests, while a stranger shows its cleaned-up name.
  struct Named {
    const char* agent;
    const char* displayName;
  } names[] = {{"claude", "Claude Code"}, {"gemini", "Gemini CLI"}, {"copilot", "GitHub Copilot"},
               {"codex", "Codex"}, {"mcp:notes", "Notes"}};
  for (const auto& n : names) EXPECT_EQ(AgentStyle::displayName(n.agent), n.displayName);
}

TEST(AgentStyle, ChipNamesAndLogoNames) {
  // A chip holds 12 characters. "Antigravity1" has exactly 12 and stays; "GitHub Copilo" has 13,
  // so 11 are kept and the ellipsis makes the twelfth.
  EXPECT_EQ(AgentStyle::chipName("Antigravity1"), "Antigravity1");
  EXPECT_EQ(AgentStyle::chipName("GitHub Copilo"), "GitHub Copi\u2026");
  // Six precomposed and six combining letters are 12 characters as a reader sees them, but 18 code
  // points and 30 bytes. Counting either of those would cut this name.
  EXPECT_EQ(AgentStyle::chipName("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"),
            "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301");

  // An agent whose logo has no dark variant gives the same asset name for both appearances.
  // "mcp:hermes" is a stranger and must not borrow the logo of hermes.
  struct Case {
    const char* agent;
    std::optional<std::string> light, dark;
  } cases[] = {
      {"hermes", "agent-hermes", "agent-hermes-dark"},
      {"codex", "agent-codex", "agent-codex-dark"},
      {"claude", "agent-claude", "agent-claude"},
      {"amp", "agent-amp", "agent-amp"},
      {"perplexity", std::nullopt, std::nullopt},
      {"mcp:hermes", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto style = AgentStyle::of(c.agent);
    EXPECT_EQ(style.logoAsset(false), c.light) << c.agent;
    EXPECT_EQ(style.logoAsset(true), c.dark) << c.agent;
  }
  // The set is compared whole, so giving a logo a dark variant or taking one away means changing
  // this list too. The count below likewise ties the logos to the table: a new row needs a logo or
  // a change here.
  std::set<std::string_view> darkVariants;
  for (const auto& logo : AgentStyle::logos()) {
    if (logo.hasDarkVariant) darkVariants.insert(logo.id);
  }
  EXPECT_EQ(darkVariants, (std::set<std::string_view>{"hermes", "codex", "cursor", "copilot", "devin"}));
  EXPECT_EQ(AgentStyle::logos().size(), AgentStyle::table().size() - 1);  // all but perplexity
}

TEST(AgentStyle, ColourMaths) {
  EXPECT_DOUBLE_EQ(AgentStyle::luminance(0xFFFFFF), 1.0);
  EXPECT_DOUBLE_EQ(AgentStyle::luminance(0x000000), 0.0);
  EXPECT_NEAR(AgentStyle::luminance(0xFF0000), 0.2126, 1e-12);
  EXPECT_NEAR(AgentStyle::luminance(0x00FF00), 0.7152, 1e-12);
  EXPECT_NEAR(AgentStyle::luminance(0x808080), 0.2158605, 1e-6);  // (128/255 + 0.055)/1.055 to the 2.4

  // Contrast is (lighter + 0.05) / (darker + 0.05), so white on black gives 1.05 / 0.05 = 21. The
  // order of the two colours does not matter.
  EXPECT_DOUBLE_EQ(AgentStyle::contrast(0xFFFFFF, 0x000000), 21.0);
  EXPECT_DOUBLE_EQ(AgentStyle::contrast(0x000000, 0xFFFFFF), 21.0);
  EXPECT_NEAR(AgentStyle::contrast(0x777777, 0xFFFFFF), 4.478, 1e-3);  // the usual 4.5:1 border case
  for (const std::uint32_t c : {0x000000u, 0xD97757u, 0x123456u, 0xFFFFFFu}) {
    EXPECT_DOUBLE_EQ(AgentStyle::contrast(c, c), 1.0) << c;
    EXPECT_DOUBLE_EQ(AgentStyle::deltaE(c, c), 0.0) << c;
  }
  // EXPECT_EQ asks for the very same double, so swapping the arguments may not change even the
  // last bit.
  EXPECT_EQ(AgentStyle::contrast(0xD97757, 0x1E1A17), AgentStyle::contrast(0x1E1A17, 0xD97757));

  // Published L*a*b* values of sRGB primaries (D65): red 53.24, 80.09, 67.20.
  EXPECT_NEAR(AgentStyle::deltaE(0xFF0000, 0x000000), 117.34, 0.05);
  // White and black differ in lightness alone, 100 against 0, so the distance is 100.
  EXPECT_NEAR(AgentStyle::deltaE(0xFFFFFF, 0x000000), 100.0, 0.05);
  // The distance is the plain Euclidean one: the differences 20.94, 0.90 and 175.06 give the root
  // of about 31085, which is 176.31.
  EXPECT_NEAR(AgentStyle::deltaE(0xFF0000, 0x0000FF), 176.31, 0.1);  // blue 32.30, 79.19, -107.86
  EXPECT_EQ(AgentStyle::deltaE(0xFF0000, 0x0000FF), AgentStyle::deltaE(0x0000FF, 0xFF0000));
  // The near-black fills that carry an outline in dark appearance are far from the dark
  // background only through that outline.
  EXPECT_LT(AgentStyle::deltaE(0x000000, 0x0D0D0D), 5.0);
}

// A decoded image with its rows packed end to end. It stays 0 by 0 when decoding fails.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;  // premultiplied, as Cairo holds them

  // Does no range check: x must be below width and y below height.
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

// Decodes a PNG held in memory. A failure gives an empty image instead of an error, which the
// callers notice through the size they expect.
Pixels decode(const std::vector<std::uint8_t>& png) {
  // Cairo pulls the data in pieces through a C callback, so the position reached has to live
  // between calls. It is passed as the closure pointer, since a lambda that captures cannot become
  // a C function pointer.
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&png};
  const auto read = [](void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // Asking for more than is left is an error, so a truncated PNG fails to decode instead of
    // reading past the vector.
    if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  // A failed decode is told by the surface's status, and the unique_ptr destroys the surface on
  // the early return as well.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png_stream(read, &reader), cairo_surface_destroy);
  Pixels out;
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return out;
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(surface.get());
  out.width = cairo_image_surface_get_width(surface.get());
  out.height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto* data = cairo_image_surface_get_data(surface.get());
  for (int y = 0; y < out.height; ++y) {
    // The stride counts bytes and may be larger than four times the width. Copying just width
    // pixels from each row start drops that padding, which is what lets at() index by width.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    out.argb.insert(out.argb.end(), row, row + out.width);
  }
  return out;
}

// True when an opaque pixel is within `slack` of the colour in each channel.
bool near(std::uint32_t argb, std::uint32_t rgb, int slack = 6) {
  // Premultiplied channels equal the plain colour only at full alpha, so a partly transparent
  // pixel never counts as near.
  if ((argb >> 24) != 0xFF) return false;
  // Compares red, green and blue in turn. The slack is inclusive: with 6, 0x24 still matches 0x1E
  // but 0x25 does not.
  for (const int shift : {16, 8, 0}) {
    const int a = static_cast<int>((argb >> shift) & 0xFF);
    const int b = static_cast<int>((rgb >> shift) & 0xFF);
    if (a - b > slack || b - a > slack) return false;
  }
  return true;
}

TEST(BrandMark, DrawsEveryShapeScaledFromTheGrid) {
  // The same grid points are checked at each size, which shows that the drawing scales as a whole.
  for (const int size : {64, 256, 1024}) {
    const auto png = BrandMark(size).png();
    ASSERT_TRUE(png) << size;
    const Pixels image = decode(*png);
    ASSERT_EQ(image.width, size);
    ASSERT_EQ(image.height, size);
    // A grid point in pixels of this size.
    const auto at = [&](double x, double y) {
      // Scales and then truncates: at size 64 the grid point (512, 8) is pixel (32, 0) and (512,
      // 1016) is pixel (32, 63), the first and last rows.
      return image.at(static_cast<int>(x * size / 1024), static_cast<int>(y * size / 1024));
    };
    EXPECT_EQ(at(4, 4) >> 24, 0u) << "rounded corner is transparent, " << size;
    EXPECT_TRUE(near(at(512, 8), 0xFFC95F, 8)) << std::hex << at(512, 8);        // gradient top
    EXPECT_TRUE(near(at(512, 1016), 0xFF8020, 8)) << std::hex << at(512, 1016);  // gradient bottom
    EXPECT_TRUE(near(at(512, 400), 0xFFEFD8, 8)) << std::hex << at(512, 400);    // screen
    EXPECT_TRUE(near(at(450, 860), 0x1E1E27, 8)) << std::hex << at(450, 860);    // body
    // At size 64 one pixel spans 16 grid units, so a hole and the gap beside it run into each
    // other; x 420 and 443 land on neighbouring pixels 26 and 27.
    if (size < 256) continue;  // the small shapes need more than a pixel or two
    EXPECT_TRUE(near(at(420, 640), 0x5C5D68)) << std::hex << at(420, 640);       // first grille hole
    EXPECT_TRUE(near(at(443, 640), 0x1F1F29, 8)) << std::hex << at(443, 640);    // between two holes
    EXPECT_TRUE(near(at(610, 530), 0xFFE8C4, 8)) << std::hex << at(610, 530);    // screen, past the tick
    EXPECT_TRUE(near(at(496, 500), 0x1D1D25)) << std::hex << at(496, 500);       // tick's bend
    EXPECT_TRUE(near(at(305, 545), 0x4B4B56)) << std::hex << at(305, 545);       // side key
    EXPECT_TRUE(near(at(633, 150), 0x25262F)) << std::hex << at(633, 150);       // aerial
  }
  // The waves are drawn at 90 % over the orange: lighter than the background behind them.
  const Pixels big = decode(*BrandMark(1024).png());
  // The green channel tells wave from background. The gradient's green runs from 0xC9 (201) at the
  // top to 0x80 (128) at the bottom, so a value above 215 needs something lighter drawn over it,
  // while the gap stays below 200.
  const std::uint32_t wave = big.at(869, 270);  // outer wave, on the +x side
  EXPECT_EQ(wave >> 24, 0xFFu);
  EXPECT_GT((wave >> 8) & 0xFF, 215u) << std::hex << wave;
  EXPECT_LT((big.at(828, 270) >> 8) & 0xFF, 200u) << "between the waves lies the background";
}

TEST(BrandMark, PixelSideFollowsSizeAndScale) {
  // The argument of png multiplies the side: 64 at scale 2 gives 128 pixels. A fractional side is
  // rounded up, so 10.2 gives 11.
  const auto twice = BrandMark(64).png(2);
  ASSERT_TRUE(twice);
  EXPECT_EQ(decode(*twice).width, 128);
  EXPECT_EQ(decode(*twice).height, 128);
  EXPECT_EQ(decode(*BrandMark(10.2).png()).width, 11);
  // Sizes that make no image give no PNG: zero, negative, not a number, or above maxPixels. NaN
  // needs its own row because it compares false with everything, so a plain test for "not above
  // zero" written as size <= 0 lets it through.
  EXPECT_FALSE(BrandMark(0).png());
  EXPECT_FALSE(BrandMark(-4).png());
  EXPECT_FALSE(BrandMark(std::numeric_limits<double>::quiet_NaN()).png());
  EXPECT_FALSE(BrandMark(BrandMark::maxPixels + 1).png());
}

}  // namespace
}  // namespace velmo
