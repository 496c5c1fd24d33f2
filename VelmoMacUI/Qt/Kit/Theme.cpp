/*
 * Answers the views' questions about colours, fonts and looks from the settings in force. Nothing
 * computed is stored: each getter works from the current settings, the application's palette or
 * the style's constants. A change of the settings or of the override emits the one signal
 * changed(), on which bindings read their values again. The surface, the panel and the pill looks
 * all go through resolvedSurface, so they agree with each other.
 */
#include "VelmoMacUI/Qt/Kit/Theme.h"

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoMacUI/Qt/Kit/LogoImages.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Style/MacAgentChip.h"
#include "VelmoMacUI/Style/MacSurface.h"
#include "VelmoMacUI/Style/MacSurfaceColours.h"
#include "VelmoMacUI/Style/MacTheme.h"
#include "VelmoMacUI/Style/PillButtonStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <cmath>

namespace velmo {
namespace {

QColor colour(const MacColour& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

MacColour macColour(const QColor& c) {
  const QColor s = c.toRgb();
  return {s.redF(), s.greenF(), s.blueF(), s.alphaF()};
}

// The desktop palette's colours where it is in the appearance asked for; else ours.
struct Ink {
  QColor window, tile, text;
};

Ink ink(bool dark) {
  const QPalette palette = QGuiApplication::palette();
  // The palette counts as dark by its window's lightness, from 0 to 255: 0x2C2C2E has 45 and is
  // dark, 0xECECEC has 236 and is light. All three colours then come from one source, so the text
  // stays readable on its background.
  const bool paletteDark = palette.color(QPalette::Window).lightness() < 128;
  if (paletteDark == dark) {
    return {palette.color(QPalette::Window), palette.color(QPalette::Base), palette.color(QPalette::WindowText)};
  }
  return dark ? Ink{QColor(0x2C2C2E), QColor(0x1E1E1F), QColor(0xE8E8E8)}
              : Ink{QColor(0xECECEC), QColor(0xFFFFFF), QColor(0x1D1D1F)};
}

// The surface in force: the override (MacSurface's raw value), else the desktop's settings.
MacSurface resolvedSurface(const QString& override, const AppearanceSettings& appearance) {
  const auto& values = appearance.current();
  return MacSurfaces::resolved(fromRawValue<MacSurface>(override.toStdString()), values.reduceTransparency,
                               values.highContrast);
}

// With no default case, a compiler can warn when a kind is added and not mapped. The last kind
// leaves the switch to reach the return, which also catches a value outside the enum; surface()
// and pillLook() follow the same pattern.
PillButtonStyle::Kind styleOf(Theme::Pill kind) {
  using K = PillButtonStyle::Kind;
  switch (kind) {
    case Theme::Pill::primary: return K::primary;
    case Theme::Pill::secondary: return K::secondary;
    case Theme::Pill::quiet: return K::quiet;
    case Theme::Pill::selected: return K::selected;
    case Theme::Pill::destructive: break;
  }
  return K::destructive;
}

FixedAppearanceSettings& standing() {
  // Lives until the program exits, as a theme made without a kit holds a reference to it and has
  // no other owner for its settings.
  static FixedAppearanceSettings settings;
  return settings;
}

}  // namespace

// Called by the QML engine, which owns the result, hence no parent. An engine without a kit still
// gets a working theme, with fixed settings and no logos.
Theme* Theme::create(QQmlEngine* qml, QJSEngine*) {
  UIKit* kit = UIKit::of(qml);
  return kit ? new Theme(kit->appearance(), &kit->logos()) : new Theme(standing(), nullptr);
}

Theme::Theme(AppearanceSettings& appearance, LogoImages* logos, QObject* parent)
    : QObject(parent), appearance_(appearance), logos_(logos) {
  // The callback holds a bare pointer to this object, so the destructor must remove it; otherwise
  // the next change of the settings would call into a destroyed theme.
  observer_ = appearance_.observe([this] { emit changed(); });
}

Theme::~Theme() { appearance_.stopObserving(observer_); }

bool Theme::dark() const { return appearance_.current().dark; }
bool Theme::highContrast() const { return appearance_.current().highContrast; }
bool Theme::reduceTransparency() const { return appearance_.current().reduceTransparency; }
bool Theme::animations() const { return appearance_.current().animations; }

Theme::Surface Theme::surface() const {
  switch (resolvedSurface(surfaceOverride_, appearance_)) {
    case MacSurface::glass: return Surface::glass;
    case MacSurface::material: return Surface::material;
    case MacSurface::opaque: break;
  }
  return Surface::opaque;
}

void Theme::setSurfaceOverride(const QString& surface) {
  // An equal value must not signal: changed() makes every binding on the theme read again, not
  // just those on the surface.
  if (surface == surfaceOverride_) return;
  surfaceOverride_ = surface;
  emit changed();
}

QColor Theme::accent() const { return rgb(MacTheme::accent); }
QColor Theme::onAccent() const { return rgb(MacTheme::onAccent); }
QColor Theme::window() const { return ink(dark()).window; }
QColor Theme::tile() const { return ink(dark()).tile; }

QColor Theme::material() const {
  QColor out = window();
  out.setAlphaF(0.92f);
  return out;
}

QColor Theme::panel() const {
  // Glass and material both get the translucent window colour; the opaque surface alone gets the
  // solid one.
  return resolvedSurface(surfaceOverride_, appearance_) == MacSurface::opaque ? window() : material();
}
QColor Theme::primary() const { return ink(dark()).text; }
QColor Theme::secondary() const { return colour(MacSurfaceColours::opaqueSecondaryText(dark())); }
QColor Theme::warning() const { return colour(MacSurfaceColours::warningText(dark())); }
// QColor made from a plain number takes it as 0xRRGGBB and is fully opaque, so no alpha byte is
// needed here.
QColor Theme::red() const { return QColor(dark() ? 0xFF453A : 0xFF3B30); }
QColor Theme::green() const { return QColor(dark() ? 0x32D74B : 0x28CD41); }
QColor Theme::orange() const { return QColor(dark() ? 0xFF9F0A : 0xFF9500); }

QFont Theme::font(double points, int weight, bool monospaced) const {
  QFont out = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
  // Halves round up, so 12.5 becomes 13 pixels. The size must come to at least 1, as Qt refuses a
  // pixel size of 0.
  out.setPixelSize(static_cast<int>(std::lround(points)));
  out.setWeight(static_cast<QFont::Weight>(weight));
  return out;
}

double Theme::contrast(const QColor& foreground, const QColor& background) const {
  // Answered before the conversion, which would read an invalid colour as black and give a
  // believable ratio.
  if (!foreground.isValid() || !background.isValid()) return 0;
  return MacSurfaceColours::contrast(macColour(foreground), macColour(background));
}

QColor Theme::rgb(std::uint32_t value, double alpha) const { return colour(MacColour::rgb(value, alpha)); }

QString Theme::pillLook(Pill kind) const {
  switch (PillButtonStyle::look(styleOf(kind), resolvedSurface(surfaceOverride_, appearance_)).rendering) {
    case PillButtonStyle::Look::Rendering::glass: return QStringLiteral("glass");
    case PillButtonStyle::Look::Rendering::glassTinted: return QStringLiteral("glassTinted");
    case PillButtonStyle::Look::Rendering::drawn: break;
  }
  return QStringLiteral("drawn");
}

// The parameter `dark` hides the method of that name: the chip follows the appearance it is asked
// for, which may differ from the one in force.
QVariantMap Theme::chip(const QString& agent, const QString& label, bool dark) const {
  const std::string id = agent.toStdString();
  // Kept in a local because the look gets only a string_view of it, which must stay valid through
  // the call.
  const std::string text = label.toStdString();
  const auto look = MacAgentChip::look(
      id, label.isEmpty() ? std::nullopt : std::optional<std::string_view>(text), dark, [this](std::string_view name) {
        // A logo counts only when its image really loads, so a theme without logos, or a name
        // without an image, answers no here.
        return logos_ && !logos_->image(QString::fromUtf8(name.data(), name.size())).isNull();
      });
  // QML reads these entries by key, and a key that is missing gives undefined there and no error,
  // so a renamed key has to be changed in the views too.
  return {
      {QStringLiteral("text"), QString::fromStdString(look.text)},
      {QStringLiteral("logo"),
       look.logo ? QStringLiteral("image://velmo/logo/") + QString::fromStdString(*look.logo) : QString()},
      {QStringLiteral("fill"), rgb(look.fill)},
      {QStringLiteral("ink"), rgb(look.ink)},
      {QStringLiteral("border"), look.border ? colour(*look.border) : QColor(Qt::transparent)},
      {QStringLiteral("accessibleName"), QString::fromStdString(MacAgentChip::accessibleName(id))},
  };
}

}  // namespace velmo
