#pragma once
// The tray icon, drawn in code: a device with an antenna, a check mark on its screen and two
// grille slots; the idle kind adds signal arcs, the pending kind a badge dot, the hub-down kind
// a slash. Only the alpha counts: the tray tints it.

#include "VelmoMacUI/MenuBar/MenuBarAnimation.h"

#include <QImage>

class QPainter;

namespace velmo::MenuBarGlyphs {

// Every image is 22 × 22 points.
inline constexpr int size = 22;

// Draws the kind with its decoration in the 22 × 22 space at the painter's origin (y down).
void draw(MenuBarGlyph::Kind kind, QPainter& painter);
// Draws a frame: a still kind, or the wave's base with the arcs of its step.
void draw(const MenuBarFrame& frame, QPainter& painter);

// The frame's image, made once for the run and then only looked up (the same QImage, same
// cacheKey, every time); drawn at twice the points for sharp trays. Main thread only.
const QImage& image(const MenuBarFrame& frame);
// A new image of the kind's still frame each time, drawn at `scale` pixels a point.
QImage image(MenuBarGlyph::Kind kind, int scale = 2);

// The same alpha in one colour: white on a dark tray, black on a light one.
QImage tinted(const QImage& image, bool lightTray);

}  // namespace velmo::MenuBarGlyphs
