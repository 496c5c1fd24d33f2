// Draws the agents' logo images: our own art, never a maker's logo. Each is the agent's
// initial in its tone's text colour on a disc of its tone's fill, ringed with the tone's
// outline where it has one, 56 pixels square (four pixels to the chip's 14-point frame). The
// light image takes the agent's light tone; the dark variant, where there is one, its dark
// tone. A light image that serves the dark appearance too takes the dark tone's outline when
// its own tone has none, so that a dark disc still stands out on the dark chip.
//
//   velmo-make-logos VelmoAgentLogos/Velmo_VelmoAgentLogos.bundle

#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Text/Text.h"

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int side = 56;

void setColour(cairo_t* c, std::uint32_t rgb) {
  cairo_set_source_rgb(c, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

bool draw(const std::filesystem::path& file, const std::string& initial, velmo::AgentStyle::Tone tone) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
  cairo_t* c = cairo_create(surface);
  const double centre = side / 2.0;
  const double ring = tone.outline ? 3.0 : 0.0;
  cairo_arc(c, centre, centre, centre, 0, 2 * 3.141592653589793);
  setColour(c, tone.outline.value_or(tone.fill));
  cairo_fill(c);
  cairo_arc(c, centre, centre, centre - ring, 0, 2 * 3.141592653589793);
  setColour(c, tone.fill);
  cairo_fill(c);

  cairo_select_font_face(c, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(c, side * 0.6);
  cairo_text_extents_t extents;
  cairo_text_extents(c, initial.c_str(), &extents);
  cairo_move_to(c, centre - extents.width / 2 - extents.x_bearing, centre - extents.height / 2 - extents.y_bearing);
  setColour(c, tone.text);
  cairo_show_text(c, initial.c_str());

  cairo_surface_flush(surface);
  const bool ok = cairo_status(c) == CAIRO_STATUS_SUCCESS &&
                  cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(c);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmo-make-logos FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const auto& logo : velmo::AgentStyle::logos()) {
    const velmo::AgentStyle style = velmo::AgentStyle::of(logo.id);
    const std::string initial = velmo::Text::uppercased(velmo::Text::prefix(style.name, 1));
    for (const bool dark : {false, true}) {
      if (dark && !logo.hasDarkVariant) continue;
      const std::filesystem::path file = folder / (*style.logoAsset(dark) + ".png");
      velmo::AgentStyle::Tone tone = dark ? style.dark : style.light;
      if (!logo.hasDarkVariant && !tone.outline) tone.outline = style.dark.outline;
      if (!draw(file, initial, tone)) {
        std::fprintf(stderr, "velmo-make-logos: cannot write %s\n", file.c_str());
        return 1;
      }
      std::printf("%s\n", file.c_str());
    }
  }
  return 0;
}
