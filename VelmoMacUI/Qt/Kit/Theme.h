#pragma once
// The QML singleton Theme: the appearance in force (from the desktop's settings), the surface
// it resolves to, the colours and fonts of the style, and the style's rules for the views.
// A point of the style is one device-independent pixel; fonts are set by pixel size.

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QVariantMap>
#include <cstddef>
#include <cstdint>

class QJSEngine;
class QQmlEngine;

namespace velmo {

class AppearanceSettings;
class FixedAppearanceSettings;
class LogoImages;

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
  Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY changed)
  Q_PROPERTY(bool animations READ animations NOTIFY changed)
  // The material or opaque (glass never: no desktop here has it).
  Q_PROPERTY(velmo::Theme::Surface surface READ surface NOTIFY changed)
  // Forces a surface on every view of the engine: MacSurface's raw value; empty for none.
  Q_PROPERTY(QString surfaceOverride READ surfaceOverride WRITE setSurfaceOverride NOTIFY changed)

  Q_PROPERTY(QColor accent READ accent CONSTANT)
  Q_PROPERTY(QColor onAccent READ onAccent CONSTANT)
  Q_PROPERTY(QColor window READ window NOTIFY changed)        // the panel's opaque colour
  Q_PROPERTY(QColor tile READ tile NOTIFY changed)            // an opaque tile's colour
  Q_PROPERTY(QColor material READ material NOTIFY changed)    // the material: the window at 0.92
  Q_PROPERTY(QColor panel READ panel NOTIFY changed)          // the panel's backdrop on the surface
  Q_PROPERTY(QColor primary READ primary NOTIFY changed)      // text, and the primary colour
  Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)  // secondary text
  Q_PROPERTY(QColor warning READ warning NOTIFY changed)      // warning text
  Q_PROPERTY(QColor red READ red NOTIFY changed)
  Q_PROPERTY(QColor green READ green NOTIFY changed)
  Q_PROPERTY(QColor orange READ orange NOTIFY changed)

  Q_PROPERTY(QFont title3 READ title3 NOTIFY changed)
  Q_PROPERTY(QFont headline READ headline NOTIFY changed)
  Q_PROPERTY(QFont body READ body NOTIFY changed)
  Q_PROPERTY(QFont callout READ callout NOTIFY changed)
  Q_PROPERTY(QFont subheadline READ subheadline NOTIFY changed)
  Q_PROPERTY(QFont caption READ caption NOTIFY changed)
  Q_PROPERTY(QFont caption2 READ caption2 NOTIFY changed)

 public:
  // The surface as MacSurface has it.
  enum class Surface { glass, material, opaque };
  Q_ENUM(Surface)
  // A pill button's kind, as PillButtonStyle::Kind has it.
  enum class Pill { primary, secondary, quiet, selected, destructive };
  Q_ENUM(Pill)

  static Theme* create(QQmlEngine* qml, QJSEngine* js);
  // Follows `appearance` (which must outlive it) and draws logos from `logos` (none: no logos).
  Theme(AppearanceSettings& appearance, LogoImages* logos, QObject* parent = nullptr);
  ~Theme() override;

  bool dark() const;
  bool highContrast() const;
  bool reduceTransparency() const;
  bool animations() const;
  Surface surface() const;
  QString surfaceOverride() const { return surfaceOverride_; }
  void setSurfaceOverride(const QString& surface);

  QColor accent() const;
  QColor onAccent() const;
  QColor window() const;
  QColor tile() const;
  QColor material() const;
  QColor panel() const;
  QColor primary() const;
  QColor secondary() const;
  QColor warning() const;
  QColor red() const;
  QColor green() const;
  QColor orange() const;

  QFont title3() const { return font(15, 400); }
  QFont headline() const { return font(13, 600); }
  QFont body() const { return font(13, 400); }
  QFont callout() const { return font(12, 400); }
  QFont subheadline() const { return font(11, 400); }
  QFont caption() const { return font(10, 400); }
  QFont caption2() const { return font(10, 400); }

  // The system font at a size in points (rounded to whole pixels), weight 100 to 900; the
  // fixed-width font when `monospaced`.
  Q_INVOKABLE QFont font(double points, int weight = 400, bool monospaced = false) const;
  // The contrast ratio of a foreground over a background; 0 for an invalid colour.
  Q_INVOKABLE double contrast(const QColor& foreground, const QColor& background) const;
  // A 0xRRGGBB number as a colour.
  Q_INVOKABLE QColor rgb(std::uint32_t value, double alpha = 1) const;
  // How a pill kind is rendered on the surface in force: "drawn", "glass" or "glassTinted".
  Q_INVOKABLE QString pillLook(velmo::Theme::Pill kind) const;
  // An agent's chip in an appearance: text, logo (an image URL, empty for none), fill, ink,
  // border (transparent for none) and accessibleName. An empty `label` names the agent.
  Q_INVOKABLE QVariantMap chip(const QString& agent, const QString& label, bool dark) const;

 signals:
  void changed();

 private:
  AppearanceSettings& appearance_;
  LogoImages* logos_;
  std::size_t observer_ = 0;
  QString surfaceOverride_;
};

}  // namespace velmo
