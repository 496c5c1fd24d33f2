/*
 * Draws small symbols by name, at whatever size and colour the caller asks for. A table pairs each
 * name with a function that paints it in black, in unit coordinates, on a transparent layer;
 * draw() finds the function, sizes the layer to the target's pixels, recolours the result in one
 * pass and puts it on the caller's painter. The glyph functions share a few helpers: fill and
 * stroke add ink, cut takes it away, and the order of these calls decides what stays visible. None
 * of them may assume a pen or brush left by an earlier step.
 */
#include "VelmoMacUI/Qt/Kit/SymbolGlyphs.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>

namespace velmo::SymbolGlyphs {
namespace {

// Every glyph is drawn in a unit square: (0, 0) top left, (1, 1) bottom right.
using Glyph = void (*)(QPainter&);

// The width is in unit-square terms and grows with the painter's scale: 0.08 on a 12 pixel symbol
// is about one pixel. Round caps reach half the width past each end point, which the coordinates
// below have to allow for.
QPen line(double width) {
  QPen pen(Qt::black, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

void fill(QPainter& p, const QPainterPath& path) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawPath(path);
}

void stroke(QPainter& p, const QPainterPath& path, double width) {
  p.setPen(line(width));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// Clears what follows out of what is drawn already.
template <typename Draw>
void cut(QPainter& p, Draw draw) {
  // Clear mode wipes whatever is under the drawn shape, whatever its colour, so this works only on
  // a layer that holds nothing but the glyph; on the caller's own painter it would punch through
  // the background. The save and restore also bring back the pen and brush, and without them every
  // later step would erase too.
  p.save();
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  draw();
  p.restore();
}

// The bar's round caps add half its width at both ends, so the dot needs room beyond that. With a
// bar down to 0.56, width 0.12, and a dot of radius 0.07 at 0.75, the bar ends at 0.62 and the dot
// begins at 0.68. With the dot above the bar the same shape reads as an "i".
void exclamation(QPainter& p, QPointF top, QPointF bottom, double width, QPointF dot, double radius) {
  p.setPen(line(width));
  p.drawLine(top, bottom);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  p.drawEllipse(dot, radius, radius);
}

// Four curves run clockwise from the top point and back to it, the left half mirroring the right
// about x = 0.5. A change to a control point on one side needs its mirror on the other, such as
// 0.62 and 0.38.
QPainterPath shield() {
  QPainterPath out;
  out.moveTo(0.5, 0.04);
  out.cubicTo(0.62, 0.13, 0.76, 0.17, 0.9, 0.18);
  out.cubicTo(0.9, 0.55, 0.8, 0.8, 0.5, 0.97);
  out.cubicTo(0.2, 0.8, 0.1, 0.55, 0.1, 0.18);
  out.cubicTo(0.24, 0.17, 0.38, 0.13, 0.5, 0.04);
  return out;
}

void checkmarkShield(QPainter& p) {
  fill(p, shield());
  cut(p, [&] {
    QPainterPath tick;
    tick.moveTo(0.3, 0.5);
    tick.lineTo(0.45, 0.65);
    tick.lineTo(0.71, 0.36);
    stroke(p, tick, 0.11);
  });
}

void exclamationOctagon(QPainter& p) {
  // A regular octagon standing on an edge, corners at 22.5° + k·45° around the centre.
  QPainterPath shape;
  for (int k = 0; k < 8; ++k) {
    // For k = 0 the corner is (0.95, 0.69), right of the centre and below it, since y grows
    // downwards. k = 1 and k = 2 both land at y = 0.95, which makes the flat bottom edge.
    const double angle = (22.5 + 45.0 * k) * std::numbers::pi / 180.0;
    const QPointF corner(0.5 + 0.49 * std::cos(angle), 0.5 + 0.49 * std::sin(angle));
    if (k == 0) {
      shape.moveTo(corner);
    } else {
      shape.lineTo(corner);
    }
  }
  shape.closeSubpath();
  fill(p, shape);
  cut(p, [&] { exclamation(p, {0.5, 0.24}, {0.5, 0.56}, 0.12, {0.5, 0.75}, 0.07); });
}

void exclamationCircle(QPainter& p) {
  QPainterPath disc;
  disc.addEllipse(QPointF(0.5, 0.5), 0.48, 0.48);
  fill(p, disc);
  cut(p, [&] { exclamation(p, {0.5, 0.24}, {0.5, 0.56}, 0.12, {0.5, 0.75}, 0.07); });
}

QPainterPath triangle(QPointF apex, QPointF right, QPointF left) {
  QPainterPath out;
  out.moveTo(apex);
  out.lineTo(right);
  out.lineTo(left);
  out.closeSubpath();
  return out;
}

void exclamationTriangle(QPainter& p) {
  const QPainterPath shape = triangle({0.5, 0.1}, {0.95, 0.88}, {0.05, 0.88});
  fill(p, shape);
  // The stroke over the fill rounds the corners and grows the shape by 0.05 on every side, so the
  // right corner at 0.95 comes to 1.0, the very edge of the layer. A wider stroke would be
  // clipped.
  stroke(p, shape, 0.1);
  cut(p, [&] { exclamation(p, {0.5, 0.38}, {0.5, 0.6}, 0.11, {0.5, 0.75}, 0.065); });
}

void eyeWithWarning(QPainter& p) {
  QPainterPath eye;
  eye.moveTo(0.04, 0.42);
  // A quadratic curve goes only half way to its control point: with ends at 0.42 and the control
  // at 0, the upper lid peaks at 0.21.
  eye.quadTo(0.42, 0.0, 0.8, 0.42);
  eye.quadTo(0.42, 0.84, 0.04, 0.42);
  stroke(p, eye, 0.08);
  QPainterPath pupil;
  pupil.addEllipse(QPointF(0.42, 0.42), 0.13, 0.13);
  fill(p, pupil);
  // The badge stands clear of the eye, then carries its own cut-out mark.
  const QPainterPath badge = triangle({0.77, 0.52}, {1.0, 0.96}, {0.54, 0.96});
  // This clears a band 0.08 wide outside the badge's edge. The badge's own stroke then takes back
  // 0.025, which leaves a gap of 0.055 to the eye. The clearing has to come after the eye and
  // before the badge, or it would miss the one or eat into the other.
  cut(p, [&] { stroke(p, badge, 0.16); });
  fill(p, badge);
  stroke(p, badge, 0.05);
  cut(p, [&] { exclamation(p, {0.77, 0.68}, {0.77, 0.8}, 0.06, {0.77, 0.89}, 0.033); });
}

void folder(QPainter& p) {
  QPainterPath outline;
  outline.moveTo(0.08, 0.24);
  outline.lineTo(0.08, 0.8);
  outline.quadTo(0.08, 0.86, 0.14, 0.86);
  outline.lineTo(0.86, 0.86);
  outline.quadTo(0.92, 0.86, 0.92, 0.8);
  outline.lineTo(0.92, 0.38);
  outline.quadTo(0.92, 0.32, 0.86, 0.32);
  outline.lineTo(0.46, 0.32);
  outline.lineTo(0.38, 0.2);
  outline.lineTo(0.12, 0.2);
  // The last curve ends on the starting point, so the outline needs no explicit close; the next
  // moveTo starts a separate line across the folder below its tab.
  outline.quadTo(0.08, 0.2, 0.08, 0.24);
  outline.moveTo(0.08, 0.42);
  outline.lineTo(0.92, 0.42);
  stroke(p, outline, 0.08);
}

void infoCircle(QPainter& p) {
  QPainterPath ring;
  ring.addEllipse(QPointF(0.5, 0.5), 0.43, 0.43);
  // The ring's outer edge is at 0.43 + 0.04 = 0.47, about the size of the filled discs. Its middle
  // is empty, so the mark is painted in ink and not cut out.
  stroke(p, ring, 0.08);
  exclamation(p, {0.5, 0.72}, {0.5, 0.46}, 0.1, {0.5, 0.3}, 0.065);
}

void desktopComputer(QPainter& p) {
  QPainterPath screen;
  screen.addRoundedRect(QRectF(0.06, 0.14, 0.88, 0.56), 0.06, 0.06);
  stroke(p, screen, 0.08);
  QPainterPath stand;
  stand.moveTo(0.5, 0.7);
  stand.lineTo(0.5, 0.86);
  // The second moveTo lifts the pen, so the foot is a line of its own and not a continuation of
  // the neck.
  stand.moveTo(0.32, 0.87);
  stand.lineTo(0.68, 0.87);
  stroke(p, stand, 0.08);
}

// An open path with one bend. Besides the check marks it serves as the chevron, the terminal's
// prompt and the arrow head, so it must stay unclosed.
QPainterPath tick(QPointF start, QPointF corner, QPointF end) {
  QPainterPath out;
  out.moveTo(start);
  out.lineTo(corner);
  out.lineTo(end);
  return out;
}

void checkmark(QPainter& p) { stroke(p, tick({0.16, 0.53}, {0.4, 0.77}, {0.86, 0.24}), 0.14); }

void checkmarkCircle(QPainter& p) {
  QPainterPath disc;
  disc.addEllipse(QPointF(0.5, 0.5), 0.48, 0.48);
  fill(p, disc);
  cut(p, [&] { stroke(p, tick({0.29, 0.52}, {0.44, 0.67}, {0.72, 0.35}), 0.11); });
}

void xmarkCircle(QPainter& p) {
  QPainterPath disc;
  disc.addEllipse(QPointF(0.5, 0.5), 0.48, 0.48);
  fill(p, disc);
  QPainterPath cross;
  cross.moveTo(0.33, 0.33);
  cross.lineTo(0.67, 0.67);
  cross.moveTo(0.67, 0.33);
  cross.lineTo(0.33, 0.67);
  cut(p, [&] { stroke(p, cross, 0.11); });
}

// Three finder squares and a scatter of modules.
void qrcode(QPainter& p) {
  // Each corner is the top left of a square 0.32 wide: 0.06 + 0.32 = 0.38 and 0.62 + 0.32 = 0.94,
  // so the margins match on both sides. The bottom right is left for loose modules.
  for (const QPointF corner : {QPointF(0.06, 0.06), QPointF(0.62, 0.06), QPointF(0.06, 0.62)}) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(corner, QSizeF(0.32, 0.32)), 0.04, 0.04);
    stroke(p, frame, 0.07);
    QPainterPath eye;
    // An offset of 0.1 centres the eye in its frame: 0.1 + 0.12 + 0.1 = 0.32.
    eye.addRect(QRectF(corner + QPointF(0.1, 0.1), QSizeF(0.12, 0.12)));
    fill(p, eye);
  }
  QPainterPath modules;
  for (const QPointF at : {QPointF(0.62, 0.62), QPointF(0.8, 0.62), QPointF(0.71, 0.71), QPointF(0.62, 0.8),
                           QPointF(0.8, 0.8), QPointF(0.46, 0.06), QPointF(0.46, 0.24), QPointF(0.06, 0.46),
                           QPointF(0.24, 0.46), QPointF(0.46, 0.46)}) {
    modules.addRect(QRectF(at, QSizeF(0.12, 0.12)));
  }
  fill(p, modules);
}

// Three ticked rows: a short tick, then a line, each.
void checklist(QPainter& p) {
  for (const double y : {0.2, 0.5, 0.8}) {
    // The tick reaches 0.08 above and below its row, plus half the stroke: the last row, at 0.8,
    // ends at 0.92, and the first, at 0.2, starts at 0.08.
    stroke(p, tick({0.06, y}, {0.14, y + 0.08}, {0.28, y - 0.08}), 0.08);
    QPainterPath row;
    row.moveTo(0.42, y);
    row.lineTo(0.94, y);
    stroke(p, row, 0.08);
  }
}

void chevronRight(QPainter& p) { stroke(p, tick({0.34, 0.14}, {0.7, 0.5}, {0.34, 0.86}), 0.13); }

// A shield's outline with a padlock inside.
void lockShield(QPainter& p) {
  stroke(p, shield(), 0.07);
  QPainterPath body;
  body.addRoundedRect(QRectF(0.36, 0.45, 0.28, 0.22), 0.04, 0.04);
  fill(p, body);
  QPainterPath shackle;
  // The shackle's legs start at 0.46, just inside the body whose top is at 0.45, so no seam shows
  // between them.
  shackle.moveTo(0.41, 0.46);
  shackle.lineTo(0.41, 0.39);
  shackle.cubicTo(0.41, 0.28, 0.59, 0.28, 0.59, 0.39);
  shackle.lineTo(0.59, 0.46);
  stroke(p, shackle, 0.06);
}

// A bell with a round badge at its top right.
void bellBadge(QPainter& p) {
  QPainterPath bell;
  bell.moveTo(0.14, 0.74);
  bell.lineTo(0.22, 0.64);
  bell.lineTo(0.22, 0.44);
  bell.cubicTo(0.22, 0.27, 0.33, 0.17, 0.46, 0.15);
  bell.cubicTo(0.59, 0.17, 0.7, 0.27, 0.7, 0.44);
  bell.lineTo(0.7, 0.64);
  bell.lineTo(0.78, 0.74);
  bell.closeSubpath();
  stroke(p, bell, 0.07);
  QPainterPath clapper;
  clapper.moveTo(0.38, 0.83);
  clapper.quadTo(0.46, 0.92, 0.54, 0.83);
  stroke(p, clapper, 0.07);
  QPainterPath badge;
  badge.addEllipse(QPointF(0.78, 0.2), 0.15, 0.15);
  // The stroke clears the bell out to 0.05 beyond the badge's radius of 0.15. Its inner half falls
  // within the badge and is covered by the fill that follows, so the fill must come second.
  cut(p, [&] { stroke(p, badge, 0.1); });
  fill(p, badge);
}

// A phone with a filled platter across its top.
void platterTopPhone(QPainter& p) {
  QPainterPath phone;
  phone.addRoundedRect(QRectF(0.24, 0.04, 0.52, 0.92), 0.1, 0.1);
  stroke(p, phone, 0.07);
  QPainterPath platter;
  platter.addRoundedRect(QRectF(0.33, 0.14, 0.34, 0.16), 0.04, 0.04);
  fill(p, platter);
}

// Four corner brackets around two eyes, a nose and a smile.
void faceID(QPainter& p) {
  QPainterPath corners;
  for (const auto& [x, y, dx, dy] : {std::tuple{0.08, 0.08, 1, 1}, {0.92, 0.08, -1, 1}, {0.08, 0.92, 1, -1},
                                     {0.92, 0.92, -1, -1}}) {
    // dx and dy are the signs that point from the corner into the square, so one set of steps
    // draws all four brackets. For the top right, (0.92, 0.08) with -1 and 1, the line runs from
    // (0.92, 0.30) up to (0.92, 0.14), bends to (0.86, 0.08) and ends at (0.70, 0.08).
    corners.moveTo(x, y + dy * 0.22);
    corners.lineTo(x, y + dy * 0.06);
    corners.quadTo(x, y, x + dx * 0.06, y);
    corners.lineTo(x + dx * 0.22, y);
  }
  stroke(p, corners, 0.07);
  QPainterPath face;
  face.moveTo(0.35, 0.34);
  face.lineTo(0.35, 0.42);
  face.moveTo(0.65, 0.34);
  face.lineTo(0.65, 0.42);
  face.moveTo(0.5, 0.34);
  face.lineTo(0.5, 0.54);
  face.lineTo(0.45, 0.56);
  face.moveTo(0.36, 0.66);
  face.quadTo(0.5, 0.76, 0.64, 0.66);
  stroke(p, face, 0.07);
}

// A screen with its bar at the top and an arrow pointing up to it.
void menuBarArrow(QPainter& p) {
  QPainterPath screen;
  screen.addRoundedRect(QRectF(0.06, 0.14, 0.88, 0.72), 0.08, 0.08);
  stroke(p, screen, 0.07);
  QPainterPath bar;
  bar.addRect(QRectF(0.06, 0.14, 0.88, 0.14));
  fill(p, bar);
  stroke(p, tick({0.38, 0.54}, {0.5, 0.42}, {0.62, 0.54}), 0.07);
  QPainterPath shaft;
  // The shaft starts just under the head's tip at 0.42 and has the same width, so its round cap
  // disappears into the head.
  shaft.moveTo(0.5, 0.43);
  shaft.lineTo(0.5, 0.72);
  stroke(p, shaft, 0.07);
}

// The settings sections' symbols, drawn to sit on a tile.
void segment(QPainter& p, QPointF from, QPointF to, double width) {
  QPainterPath path;
  path.moveTo(from);
  path.lineTo(to);
  stroke(p, path, width);
}

void gearshape(QPainter& p) {
  QPainterPath gear;
  constexpr int teeth = 8;
  constexpr double pi = 3.14159265358979323846;
  for (int i = 0; i < teeth * 2; ++i) {
    // Each tooth: two corners out at the rim, then two in at the root.
    const double radius = i % 2 == 0 ? 0.48 : 0.36;
    for (const double edge : {-0.5, 0.5}) {
      // A step is 22.5° wide and its two corners take the middle 70% of it: for i = 0 they are at
      // 3.4° and 19.1°, and the root begins at 25.9°. The space left between steps becomes the
      // sloping flank of the tooth.
      const double angle = (i + 0.5 + edge * 0.7) * pi / teeth;
      const QPointF at(0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle));
      // The very first corner must open the path: a lineTo on an empty path would start from (0,
      // 0) and add a spike to the top left.
      if (gear.elementCount() == 0) gear.moveTo(at); else gear.lineTo(at);
    }
  }
  gear.closeSubpath();
  fill(p, gear);
  cut(p, [&] {
    QPainterPath hole;
    hole.addEllipse(QPointF(0.5, 0.5), 0.15, 0.15);
    fill(p, hole);
  });
}

void terminal(QPainter& p) {
  QPainterPath screen;
  screen.addRoundedRect(QRectF(0.04, 0.14, 0.92, 0.72), 0.12, 0.12);
  fill(p, screen);
  cut(p, [&] {
    stroke(p, tick({0.2, 0.34}, {0.36, 0.48}, {0.2, 0.62}), 0.09);
    segment(p, {0.46, 0.64}, {0.74, 0.64}, 0.09);
  });
}

void iphone(QPainter& p) {
  QPainterPath body;
  body.addRoundedRect(QRectF(0.24, 0.05, 0.52, 0.9), 0.12, 0.12);
  stroke(p, body, 0.14);
  // The frame's inner edge is at 0.05 + 0.07 = 0.12 and this bar's upper edge at 0.11, so the two
  // merge into a notch.
  segment(p, {0.43, 0.15}, {0.57, 0.15}, 0.08);
}

void icloud(QPainter& p) {
  QPainterPath cloud;
  cloud.addEllipse(QPointF(0.34, 0.58), 0.2, 0.2);
  cloud.addEllipse(QPointF(0.55, 0.44), 0.25, 0.25);
  cloud.addEllipse(QPointF(0.76, 0.6), 0.18, 0.18);
  cloud.addRoundedRect(QRectF(0.14, 0.52, 0.8, 0.26), 0.13, 0.13);
  // The parts overlap, and under the default odd-even rule the overlaps would become holes. The
  // rule has to be set before simplified() merges the parts into one outline. The outer lobes and
  // the base all end at 0.78, which gives the cloud its flat bottom.
  cloud.setFillRule(Qt::WindingFill);
  fill(p, cloud.simplified());
}

void wrenchAndScrewdriver(QPainter& p) {
  // The screwdriver from top right to bottom left, under the wrench the other way.
  segment(p, {0.78, 0.22}, {0.4, 0.6}, 0.08);
  segment(p, {0.38, 0.62}, {0.16, 0.84}, 0.17);
  // Clearing a path of width 0.2 and then drawing the wrench at 0.11 leaves a gap of 0.045 on
  // either side, which makes the wrench pass over the screwdriver.
  cut(p, [&] { segment(p, {0.22, 0.22}, {0.8, 0.8}, 0.2); });
  segment(p, {0.22, 0.22}, {0.8, 0.8}, 0.11);
  QPainterPath head;
  head.addEllipse(QPointF(0.22, 0.22), 0.16, 0.16);
  fill(p, head);
  // The head spans 0.06 to 0.38, so clearing up to 0.2 on both axes removes nearly its whole upper
  // left quarter and opens the jaw away from the handle.
  cut(p, [&] {
    QPainterPath jaw;
    jaw.addRect(QRectF(0.04, 0.04, 0.16, 0.16));
    fill(p, jaw);
  });
}

// The default radius leaves a margin of 0.02 to the layer's edge. A stroked ring needs a smaller
// one, since half its stroke lies outside the radius.
QPainterPath disc(double radius = 0.48) {
  QPainterPath out;
  out.addEllipse(QPointF(0.5, 0.5), radius, radius);
  return out;
}

void infoCircleFill(QPainter& p) {
  fill(p, disc());
  cut(p, [&] { exclamation(p, {0.5, 0.74}, {0.5, 0.46}, 0.11, {0.5, 0.28}, 0.07); });
}

// The symbols of the settings rows.

void magnifyingglassCircle(QPainter& p) {
  fill(p, disc());
  cut(p, [&] {
    QPainterPath lens;
    lens.addEllipse(QPointF(0.45, 0.45), 0.16, 0.16);
    stroke(p, lens, 0.09);
    QPainterPath handle;
    // The lens's ring crosses its diagonal at 0.45 + 0.16 · 0.707 = 0.563, so the handle starts
    // right on the ring.
    handle.moveTo(0.57, 0.57);
    handle.lineTo(0.72, 0.72);
    stroke(p, handle, 0.1);
  });
}

void eye(QPainter& p) {
  QPainterPath outline;
  outline.moveTo(0.04, 0.5);
  outline.quadTo(0.5, 0.04, 0.96, 0.5);
  outline.quadTo(0.5, 0.96, 0.04, 0.5);
  stroke(p, outline, 0.08);
  QPainterPath pupil;
  pupil.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
  fill(p, pupil);
}

QPainterPath slate(const QRectF& box, double corner) {
  QPainterPath out;
  out.addRoundedRect(box, corner, corner);
  return out;
}

void ipad(QPainter& p) {
  stroke(p, slate({0.14, 0.08, 0.72, 0.84}, 0.08), 0.08);
  QPainterPath camera;
  camera.addEllipse(QPointF(0.5, 0.15), 0.025, 0.025);
  fill(p, camera);
}

void iphoneAndArrowForward(QPainter& p) {
  stroke(p, slate({0.08, 0.08, 0.4, 0.84}, 0.08), 0.08);
  QPainterPath arrow;
  arrow.moveTo(0.58, 0.5);
  arrow.lineTo(0.94, 0.5);
  arrow.moveTo(0.8, 0.36);
  arrow.lineTo(0.94, 0.5);
  arrow.lineTo(0.8, 0.64);
  stroke(p, arrow, 0.08);
}

void paperplane(QPainter& p) {
  QPainterPath plane;
  plane.moveTo(0.06, 0.46);
  plane.lineTo(0.94, 0.1);
  plane.lineTo(0.62, 0.92);
  plane.lineTo(0.46, 0.56);
  plane.closeSubpath();
  // A second subpath for the fold, from the notch to the nose; both points are already on the
  // outline, so the lines meet.
  plane.moveTo(0.46, 0.56);
  plane.lineTo(0.94, 0.1);
  stroke(p, plane, 0.07);
}

void exclamationTriangleOutline(QPainter& p) {
  stroke(p, triangle({0.5, 0.1}, {0.95, 0.88}, {0.05, 0.88}), 0.08);
  // The same triangle as the filled kind, but with no fill to cut from: the mark is painted, and a
  // little thinner to suit the outline.
  exclamation(p, {0.5, 0.38}, {0.5, 0.6}, 0.09, {0.5, 0.75}, 0.055);
}

void folderFill(QPainter& p) {
  QPainterPath tab;
  tab.moveTo(0.08, 0.24);
  tab.quadTo(0.08, 0.2, 0.12, 0.2);
  tab.lineTo(0.38, 0.2);
  tab.lineTo(0.46, 0.3);
  tab.lineTo(0.86, 0.3);
  tab.quadTo(0.92, 0.3, 0.92, 0.36);
  tab.lineTo(0.92, 0.8);
  tab.quadTo(0.92, 0.86, 0.86, 0.86);
  tab.lineTo(0.14, 0.86);
  tab.quadTo(0.08, 0.86, 0.08, 0.8);
  tab.closeSubpath();
  fill(p, tab);
  // The fold runs the full width of the shape and clears a strip from 0.38 to 0.42, which parts
  // the folder's front from its back.
  cut(p, [&] {
    QPainterPath fold;
    fold.moveTo(0.08, 0.4);
    fold.lineTo(0.92, 0.4);
    stroke(p, fold, 0.04);
  });
}

void minusCircle(QPainter& p) {
  fill(p, disc());
  cut(p, [&] {
    QPainterPath bar;
    bar.moveTo(0.28, 0.5);
    bar.lineTo(0.72, 0.5);
    stroke(p, bar, 0.11);
  });
}

void plusCircle(QPainter& p) {
  stroke(p, disc(0.43), 0.08);
  QPainterPath cross;
  cross.moveTo(0.3, 0.5);
  cross.lineTo(0.7, 0.5);
  cross.moveTo(0.5, 0.3);
  cross.lineTo(0.5, 0.7);
  stroke(p, cross, 0.08);
}

// A new symbol needs a function above and a row here; draw() and names() both read this table. The
// search takes the first match, so a repeated name would hide its later row. Names are read as
// Latin-1 and matched exactly, case included.
constexpr std::pair<const char*, Glyph> table[] = {
    {"checkmark", checkmark},
    {"checkmark.circle.fill", checkmarkCircle},
    {"xmark.circle.fill", xmarkCircle},
    {"qrcode", qrcode},
    {"checklist", checklist},
    {"chevron.right", chevronRight},
    {"checkmark.shield.fill", checkmarkShield},
    {"exclamationmark.circle.fill", exclamationCircle},
    {"exclamationmark.octagon.fill", exclamationOctagon},
    {"exclamationmark.triangle.fill", exclamationTriangle},
    {"eye.trianglebadge.exclamationmark", eyeWithWarning},
    {"folder", folder},
    {"info.circle", infoCircle},
    {"desktopcomputer", desktopComputer},
    {"gearshape.fill", gearshape},
    {"terminal.fill", terminal},
    {"iphone", iphone},
    {"icloud.fill", icloud},
    {"wrench.and.screwdriver.fill", wrenchAndScrewdriver},
    {"info.circle.fill", infoCircleFill},
    {"magnifyingglass.circle.fill", magnifyingglassCircle},
    {"eye", eye},
    {"ipad", ipad},
    {"iphone.and.arrow.forward", iphoneAndArrowForward},
    {"paperplane", paperplane},
    {"exclamationmark.triangle", exclamationTriangleOutline},
    {"folder.fill", folderFill},
    {"minus.circle.fill", minusCircle},
    {"plus.circle", plusCircle},
    {"lock.shield", lockShield},
    {"bell.badge", bellBadge},
    {"platter.filled.top.iphone", platterTopPhone},
    {"faceid", faceID},
    {"menubar.arrow.up.rectangle", menuBarArrow},
};

}  // namespace

bool draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
  const auto hit = std::find_if(std::begin(table), std::end(table),
                                [&](const auto& entry) { return name == QLatin1String(entry.first); });
  if (hit == std::end(table)) return false;
  const double side = std::min(box.width(), box.height());
  // The name is known, so the answer is still true; an empty box only means that there is nothing
  // to paint, and the layer below needs at least one pixel.
  if (side <= 0) return true;
  // Drawn in black on a layer of its own, then tinted as a whole, so cut-outs stay clear.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Rounded up so that the layer never has fewer pixels than the target: a side of 11 at a ratio
  // of 1.25 is 13.75, which makes 14 pixels, shrunk slightly when drawn.
  const int pixels = static_cast<int>(std::ceil(side * ratio));
  QImage layer(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    // The inner scope ends this painter before the layer is changed and drawn below.
    QPainter glyph(&layer);
    glyph.setRenderHint(QPainter::Antialiasing);
    glyph.scale(pixels, pixels);
    hit->second(glyph);
    // SourceIn keeps the layer's alpha and replaces its colour, so soft edges stay soft, cut-outs
    // stay empty and a translucent colour thins the whole glyph evenly. The fill is in pixels, so
    // the unit scale is dropped first.
    glyph.setCompositionMode(QPainter::CompositionMode_SourceIn);
    glyph.resetTransform();
    glyph.fillRect(layer.rect(), colour);
  }
  layer.setDevicePixelRatio(ratio);
  // The square is centred in the box: one of 20 × 12 gets a side of 12, set in by 4 on the left
  // and right.
  const QPointF origin(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.drawImage(QRectF(origin, QSizeF(side, side)), layer);
  return true;
}

QStringList names() {
  QStringList out;
  for (const auto& entry : table) out << QLatin1String(entry.first);
  return out;
}

}  // namespace velmo::SymbolGlyphs
