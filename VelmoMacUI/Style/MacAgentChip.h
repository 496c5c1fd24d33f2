#pragma once
// The capsule that names a coding agent: with the agent's logo on the neutral tone, or, where
// there is no logo to show, on the agent's own tone.

#include "VelmoMacUI/Style/MacColour.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::MacAgentChip {

struct Look {
  std::string text;
  std::optional<std::string> logo;  // the logo's resource name, when its image is there
  std::uint32_t fill = 0;
  std::uint32_t ink = 0;
  std::optional<MacColour> border;  // a 1-point border inside the capsule

  bool operator==(const Look&) const = default;
};

// `label` replaces the chip name and is shown in full; `hasImage` tells whether the logo of a
// resource name can be drawn.
Look look(std::string_view agent, std::optional<std::string_view> label, bool dark,
          const std::function<bool(std::string_view)>& hasImage);

// What assistive technology reads: the agent's product name, not the shortened chip text.
std::string accessibleName(std::string_view agent);

}  // namespace velmo::MacAgentChip
