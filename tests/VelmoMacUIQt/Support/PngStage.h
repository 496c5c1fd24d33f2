#pragma once
// One view on a window of its own, offscreen, drawn light and dark and saved as PNGs:
// $VELMO_PNG_DIR/<test>/<case>-<light|dark>@<scale>x.png. The scale is the window's, set for
// the whole program by QT_SCALE_FACTOR.

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoMacUI/Style/MacSurface.h"

#include <QColor>
#include <QImage>
#include <QMetaEnum>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <memory>
#include <utility>

namespace velmo {

class AgentLogos;

namespace testing {

class PngStage {
 public:
  // `logos`: where the chips find their logos; by default the source tree's bundle.
  explicit PngStage(QString test, const AgentLogos* logos = nullptr);
  ~PngStage();

  // Shows one item made from QML (Velmo.UI, QtQuick and QtQuick.Layouts are imported) on the
  // panel's backdrop of the surface, `margin` points around it. Replaces the item shown before.
  QQuickItem* show(const QString& qml, MacSurface surface = MacSurface::opaque, int margin = 8);
  // The window drawn in one appearance.
  QImage grab(bool dark);
  // Draws and saves the case light and dark; gives both.
  struct Shot {
    QImage light;
    QImage dark;
  };
  Shot shoot(const QString& caseName);

  // An item of the shown view by its objectName (the first in tree order), or null.
  QQuickItem* find(const QString& objectName) const;
  QList<QQuickItem*> findAll(const QString& objectName) const;
  // The colour at a point of an item (in the item's own points) in a drawn image.
  QColor pixel(const QImage& image, const QQuickItem* item, QPointF at) const;
  // Moves the pointer over the item's centre, or away from every item.
  void hover(const QQuickItem* item);
  // A left click at the item's centre.
  void click(const QQuickItem* item);
  void leave();

  FixedAppearanceSettings& appearance() { return appearance_; }
  QQmlEngine& engine() { return engine_; }
  QQuickWindow& window() { return window_; }
  int scale() const;
  // $VELMO_PNG_DIR, else the build's tests/png.
  static QString folder();

 private:
  void fit();

  QString test_;
  std::unique_ptr<AgentLogos> ownLogos_;
  FixedAppearanceSettings appearance_;
  QQmlEngine engine_;
  QQuickWindow window_;
  QQuickItem* backdrop_ = nullptr;
  QQuickItem* item_ = nullptr;
  int margin_ = 8;
};

// The name of a face's enumeration value, as the views name it: "critical" for
// Card::Dot::critical; from a view's property that holds one too.
template <class Enum>
QString enumKey(Enum value) {
  return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(static_cast<int>(value)));
}
template <class Enum>
QString enumKey(const QVariant& value) {
  return enumKey(static_cast<Enum>(value.toInt()));
}

// Colours within `tolerance` per channel (8-bit), opacity ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 2);
// `top` composited at its opacity over an opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom);

}  // namespace testing
}  // namespace velmo
