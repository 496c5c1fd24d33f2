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

// The same alpha in one colour: white on a dark backdrop, black on a light one (the label
// window's, whose colour is the theme's).
QImage tinted(const QImage& image, bool lightTray);

// What the desktop says of its look, the tray's colour being its host's own: light or dark
// where it states a preference, else nothing.
enum class TrayTone { light, dark, unknown };
// The glyph as a tray icon: ink of one tone inside an edge of the other, a point wide, so that
// it reads on a light tray and on a dark one alike. Dark ink, light edge, unless the desktop
// prefers dark.
QImage forTray(const QImage& image, TrayTone tone);

}  // namespace velmo::MenuBarGlyphs
