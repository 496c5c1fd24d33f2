#pragma once
// The symbols the views name ("folder", "exclamationmark.triangle.fill", ...), drawn by us
// with QPainter from one table, so that every machine draws them alike. A filled symbol's
// inner mark is cut out of the fill.

#include <QColor>
#include <QRectF>
#include <QStringList>

class QPainter;

namespace velmo::SymbolGlyphs {

// Draws the symbol in the square centred in `box`, in `colour`; false for an unknown name,
// which draws nothing.
bool draw(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
QStringList names();

}  // namespace velmo::SymbolGlyphs
