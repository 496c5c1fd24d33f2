#pragma once
// How each coding agent is shown: a short name, colours for light and dark appearance, the
// product's full name where it differs, and the name of its logo image. Any agent id as it
// arrives in hook JSON, records and requests finds a style; ids outside the table get a
// neutral style with a readable name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct AgentStyle {
  // Colours are 0xRRGGBB sRGB numbers.
  struct Tone {
    std::uint32_t fill = 0;     // the agent's colour
    std::uint32_t text = 0;     // text drawn on the fill
    std::optional<std::uint32_t> outline{};  // a border where the fill is close to the background

    bool operator==(const Tone&) const = default;
  };

  struct Logo {
    std::string_view id;
    bool hasDarkVariant = false;
  };

  static constexpr std::size_t chipNameLimit = 12;

  std::string id;    // lower case; empty for the neutral style
  std::string name;  // short display name
  Tone light;
  Tone dark;
  std::string source;  // where the colours come from; never shown
  std::optional<std::string> product{};  // the full product name when it differs from `name`

  bool isNeutral() const noexcept { return id.empty(); }
  // The product name when there is one, else the name.
  const std::string& displayName() const noexcept { return product ? *product : name; }
  // "agent-" + id, with "-dark" for the dark variant where the agent has one; nothing for an
  // agent without artwork.
  std::optional<std::string> logoAsset(bool dark) const;

  // The style of an agent id: trimmed, matched without regard to case; never fails.
  static AgentStyle of(std::string_view agent);
  static std::string displayName(std::string_view agent);
  // At most 12 characters: a longer name keeps 11 and gets "…".
  static std::string chipName(std::string_view name);

  static std::span<const AgentStyle> table();
  static const AgentStyle& neutral();
  static std::span<const Logo> logos();

  // WCAG relative luminance, 0 for black to 1 for white; of sRGB channels 0 to 1, or of an
  // 0xRRGGBB number.
  static double luminance(double red, double green, double blue) noexcept;
  static double luminance(std::uint32_t colour) noexcept;
  // WCAG contrast ratio, 1 to 21, the same either way round; of two luminances, or of two
  // 0xRRGGBB numbers.
  static double contrastOfLuminances(double a, double b) noexcept;
  static double contrast(std::uint32_t a, std::uint32_t b) noexcept;
  // CIE 1976 colour difference in L*a*b* (D65 white).
  static double deltaE(std::uint32_t a, std::uint32_t b) noexcept;

  bool operator==(const AgentStyle&) const = default;
};

}  // namespace velmo
