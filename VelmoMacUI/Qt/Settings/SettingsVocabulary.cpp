/*
 * Turns a section's raw value, as QML passes it, into its enum case and looks up the title, symbol
 * and tint in SettingsSections, converted to Qt types. sections() fills its rows through the same
 * three lookups, so a sidebar row and a single query agree. Nothing is kept between calls.
 */
#include "VelmoMacUI/Qt/Settings/SettingsVocabulary.h"

#include "VelmoMacUI/Settings/SettingsSections.h"

#include <QVariantMap>

namespace velmo {
namespace {

std::optional<SettingsSection> sectionOf(const QString& raw) { return fromRawValue<SettingsSection>(raw.toStdString()); }

QColor colourOf(const MacColour& colour) { return QColor::fromRgbF(colour.red, colour.green, colour.blue, colour.alpha); }

}  // namespace

QVariantList SettingsVocabulary::sections() const {
  QVariantList out;
  for (const SettingsSection section : allCases<SettingsSection>()) {
    // Pointer and length are both passed, as a string view need not end in a zero byte.
    const QString id = QString::fromUtf8(rawValue(section).data(), static_cast<qsizetype>(rawValue(section).size()));
    out.append(QVariantMap{{"id", id}, {"title", title(id)}, {"symbol", symbol(id)}, {"tint", tint(id)}});
  }
  return out;
}

QString SettingsVocabulary::title(const QString& section) const {
  const auto found = sectionOf(section);
  return found ? QString::fromStdString(SettingsSections::title(*found)) : QString();
}

QString SettingsVocabulary::symbol(const QString& section) const {
  const auto found = sectionOf(section);
  if (!found) return {};
  const std::string_view name = SettingsSections::symbol(*found);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QColor SettingsVocabulary::tint(const QString& section) const {
  const auto found = sectionOf(section);
  return found ? colourOf(SettingsSections::tint(*found)) : QColor(Qt::transparent);
}

}  // namespace velmo
