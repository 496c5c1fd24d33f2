/*
 * Holds a symbol's name and colour for QML and has SymbolGlyphs paint them. A changed value
 * schedules a repaint and then signals; an equal one does neither, which keeps bindings from
 * looping.
 */
#include "VelmoMacUI/Qt/Kit/Symbol.h"

#include "VelmoMacUI/Qt/Kit/SymbolGlyphs.h"

#include <QPainter>

namespace velmo {

Symbol::Symbol(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setImplicitSize(12, 12);
}

void Symbol::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  update();
  emit nameChanged();
}

void Symbol::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit colorChanged();
}

void Symbol::paint(QPainter* painter) { SymbolGlyphs::draw(*painter, name_, boundingRect(), color_); }

}  // namespace velmo
