/*
 * Works out a chip's text and colours as plain data, leaving the check for a drawable logo to the
 * caller's function.
 */
#include "VelmoMacUI/Style/MacAgentChip.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoShared/Branding/AgentStyle.h"

namespace velmo::MacAgentChip {

Look look(std::string_view agent, std::optional<std::string_view> label, bool dark,
          const std::function<bool(std::string_view)>& hasImage) {
  const AgentStyle style = AgentStyle::of(agent);
  Look out;
  out.text = label ? std::string(*label) : AgentStyle::chipName(style.name);
  // hasImage is asked only when the style names a logo; a no leaves logo empty, which selects the
  // agent's own tone below.
  if (const auto logo = style.logoAsset(dark); logo && hasImage(*logo)) out.logo = *logo;
  if (out.logo) {
    const AgentStyle::Tone& tone = dark ? AgentStyle::neutral().dark : AgentStyle::neutral().light;
    out.fill = tone.fill;
    out.ink = tone.text;
    out.border = MacColour::rgb(tone.text, dark ? 0.18 : 0.12);
  } else {
    const AgentStyle::Tone& tone = dark ? style.dark : style.light;
    out.fill = tone.fill;
    out.ink = tone.text;
    // Without an outline the border stays unset, unlike the logo case.
    if (tone.outline) out.border = MacColour::rgb(*tone.outline);
  }
  return out;
}

std::string accessibleName(std::string_view agent) { return MacL10n::agentName(agent); }

}  // namespace velmo::MacAgentChip
