/*
 * Paints the brand mark as vector shapes with cairo and can turn it into PNG bytes. draw works in
 * a fixed grid of 1024 units scaled to the mark's size, and the helpers each build a path or paint
 * the current one. A fill or stroke uses up the path, so every shape starts from an empty one, and
 * shapes painted later cover earlier ones. png makes an image surface, runs the same draw on it at
 * the given scale and collects the encoded bytes.
 */
#include "VelmoShared/Branding/BrandMark.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace velmo {
namespace {

// The coordinates, radii and line widths in draw() are in this unit, so changing it alone would
// rescale the whole picture.
constexpr double grid = 1024;

struct RGB {
  double r, g, b;
};

constexpr RGB rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

struct Point {
  double x, y;
};

// A continuous corner in offsets from the corner point, in units of the radius: where the
// curve leaves the edge (along it) and the control and end points of its three cubic pieces.
// The curvature rises smoothly from the straight edge instead of jumping as a circular arc's
// does; the curve reaches 1.52866483 radii along each edge.
constexpr double reach = 1.52866483;
constexpr std::array<Point, 9> continuousCorner = {{
    {1.08849323, 0}, {0.86840689, 0}, {0.63149399, 0.07491100},
    {0.37282401, 0.16906001}, {0.16906001, 0.37282401}, {0.07491100, 0.63149399},
    {0, 0.86840689}, {0, 1.08849323}, {0, reach},
}};

// Only adds the outline to the current path; the caller paints it.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double radius) {
  const double half = std::min(w, h) / 2;
  cairo_new_sub_path(cr);
  // The smooth corner needs reach times the radius along each edge, and two corners share an edge.
  // The background's 229 needs about 350 of 512 units and is drawn smooth; the body's 150 needs
  // about 229 but has only 195, so it gets circular arcs.
  if (radius * reach > half) {
    // No room for the smooth corner: circular corners, a capsule at most.
    const double r = std::min(radius, half);
    const double quarter = std::numbers::pi / 2;
    // Angles grow clockwise here because y points down. cairo_arc joins each arc to the end of the
    // one before with a straight line, which draws the edges.
    cairo_arc(cr, x + w - r, y + r, r, -quarter, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, quarter);
    cairo_arc(cr, x + r, y + h - r, r, quarter, 2 * quarter);
    cairo_arc(cr, x + r, y + r, r, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
    return;
  }
  // Each corner: its point, the direction of travel into it and the direction out of it.
  struct Corner {
    Point at, in, out;
  };
  // Clockwise from the top right. The way out of one corner is the way into the next, so the line
  // between them runs along the edge.
  const Corner corners[] = {
      {{x + w, y}, {1, 0}, {0, 1}},
      {{x + w, y + h}, {0, 1}, {-1, 0}},
      {{x, y + h}, {-1, 0}, {0, -1}},
      {{x, y}, {0, -1}, {1, 0}},
  };
  // The first offset goes back along the incoming edge, the second onward along the outgoing one.
  // At the top right, {reach, 0} lands on the top edge, reach * radius left of the corner.
  const auto place = [&](const Corner& c, Point offset) {
    return Point{c.at.x - offset.x * radius * c.in.x + offset.y * radius * c.out.x,
                 c.at.y - offset.x * radius * c.in.y + offset.y * radius * c.out.y};
  };
  // Starts where the top left corner ends, so the first line is the top edge and the last curve
  // arrives back at this point.
  const Point start = place(corners[3], continuousCorner[8]);
  cairo_move_to(cr, start.x, start.y);
  for (const auto& corner : corners) {
    const Point entry = place(corner, {reach, 0});
    cairo_line_to(cr, entry.x, entry.y);
    // Three offsets make one cubic piece: two control points and an end point. The next piece
    // begins at that end.
    for (std::size_t i = 0; i < continuousCorner.size(); i += 3) {
      const Point a = place(corner, continuousCorner[i]);
      const Point b = place(corner, continuousCorner[i + 1]);
      const Point c = place(corner, continuousCorner[i + 2]);
      cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
    }
  }
  cairo_close_path(cr);
}

void fill(cairo_t* cr, RGB colour) {
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_fill(cr);
}

// Start and end are grid coordinates, fixed when the source is set, so the gradient scales with
// the drawing. The context holds its own reference to the pattern, and the one held here is
// released on return.
void fillGradient(cairo_t* cr, RGB from, Point start, RGB to, Point end) {
  std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> gradient(
      cairo_pattern_create_linear(start.x, start.y, end.x, end.y), cairo_pattern_destroy);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, from.r, from.g, from.b);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, to.r, to.g, to.b);
  cairo_set_source(cr, gradient.get());
  cairo_fill(cr);
}

// The angle is half the opening: 62 degrees gives an arc of 124, centred on the right. The line is
// 36 wide, so a radius of 85 covers from 67 to 103.
void wave(cairo_t* cr, Point centre, double radius, double degrees) {
  const double angle = degrees * std::numbers::pi / 180;
  cairo_new_path(cr);
  cairo_arc(cr, centre.x, centre.y, radius, -angle, angle);  // through 0°, the side facing +x
  const RGB colour = rgb(255, 226, 185);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, 0.9);
  cairo_set_line_width(cr, 36);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);
}

}  // namespace

// Save and restore keep the scale and the settings below from leaking into the caller's context.
void BrandMark::draw(cairo_t* cr) const {
  cairo_save(cr);
  cairo_scale(cr, size_ / grid, size_ / grid);
  // These three could carry over from the caller, so they are set outright; line width, caps and
  // joins are set before each stroke.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_dash(cr, nullptr, 0, 0);

  const RGB charcoal = rgb(37, 38, 47);
  roundedRectangle(cr, 0, 0, 1024, 1024, 229);  // background
  fillGradient(cr, rgb(255, 201, 95), {512, 0}, rgb(255, 128, 32), {512, 1024});
  roundedRectangle(cr, 604, 128, 58, 190, 29);  // aerial
  fill(cr, charcoal);
  roundedRectangle(cr, 412, 236, 70, 80, 18);  // knob
  fill(cr, charcoal);
  roundedRectangle(cr, 287, 470, 40, 150, 20);  // side key
  fill(cr, rgb(75, 75, 86));
  // Painted after the aerial, knob and side key to hide their inner ends: the aerial reaches down
  // to 128 + 190 = 318, past the body's top at 284.
  roundedRectangle(cr, 318, 284, 390, 620, 150);  // body
  fillGradient(cr, charcoal, {318, 284}, rgb(28, 28, 36), {708, 904});
  roundedRectangle(cr, 376, 356, 272, 206, 44);  // screen
  fillGradient(cr, rgb(255, 243, 222), {512, 356}, rgb(255, 231, 192), {512, 562});

  cairo_new_path(cr);  // tick
  cairo_move_to(cr, 446, 458);
  cairo_line_to(cr, 496, 508);
  cairo_line_to(cr, 586, 408);
  const RGB tick = rgb(29, 29, 37);
  cairo_set_source_rgb(cr, tick.r, tick.g, tick.b);
  cairo_set_line_width(cr, 42);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);

  for (int row = 0; row < 4; ++row) {  // grille
    for (int column = 0; column < 5; ++column) {
      // Without a new sub-path, cairo would connect each dot to the one before with a line. The 20
      // dots gather in one path and are painted by the single fill after the loops; their centres
      // run from 420 to 604 across and 640 to 808 down.
      cairo_new_sub_path(cr);
      cairo_arc(cr, 420 + 46 * column, 640 + 56 * row, 15, 0, 2 * std::numbers::pi);
    }
  }
  fill(cr, rgb(92, 93, 104));

  wave(cr, {705, 270}, 85, 62);
  wave(cr, {707, 270}, 162, 53);
  cairo_restore(cr);
}

std::optional<std::vector<std::uint8_t>> BrandMark::png(double scale) const {
  // Rounded up so that no part of the mark is cut off: a side of 49.5 gives 50 pixels.
  const double side = std::ceil(size_ * scale);
  // Written as a negated range so that NaN is refused too, since it fails both comparisons. It has
  // to precede the cast, which is undefined for values outside the range of int.
  if (!(side >= 1 && side <= maxPixels)) return std::nullopt;
  const int pixels = static_cast<int>(side);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels), cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  // Multiplies with the scaling inside draw(), so the mark spans size_ * scale pixels.
  cairo_scale(cr.get(), scale, scale);
  draw(cr.get());
  // A cairo context keeps its first error and ignores later drawing, so this one check covers
  // everything draw() did.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  cairo_surface_flush(surface.get());

  std::vector<std::uint8_t> out;
  // Captures nothing, so it converts to the plain function pointer cairo expects; the vector
  // travels through the closure argument. It is called repeatedly, each time with the next piece
  // of the file.
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface.get(), append, &out) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace velmo
