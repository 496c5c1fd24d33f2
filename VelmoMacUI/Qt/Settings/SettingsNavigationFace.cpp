/*
 * Passes the Qt-free navigation's section on to QML as text and a choice from QML back into it,
 * keeping no copy: a selection reaches the views only when the navigation calls the observer,
 * which emits sectionChanged.
 */
#include "VelmoMacUI/Qt/Settings/SettingsNavigationFace.h"

#include "VelmoMacUI/Settings/SettingsNavigation.h"

namespace velmo {

SettingsNavigationFace::SettingsNavigationFace(SettingsNavigation& navigation, QObject* parent)
    : QObject(parent), navigation_(navigation) {
  observer_ = navigation_.observe([this] { emit sectionChanged(); });
}

SettingsNavigationFace::~SettingsNavigationFace() { navigation_.stopObserving(observer_); }

QString SettingsNavigationFace::section() const {
  const std::string_view raw = rawValue(navigation_.section());
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString SettingsNavigationFace::title() const {
  return QString::fromStdString(SettingsSections::title(navigation_.section()));
}

void SettingsNavigationFace::select(const QString& section) {
  if (const auto found = fromRawValue<SettingsSection>(section.toStdString())) navigation_.setSection(*found);
}

}  // namespace velmo
