/*
 * Stores the new section before notifying, so an observer that reads section() sees it, and one
 * that sets the same section again causes no further round.
 */
#include "VelmoMacUI/Settings/SettingsNavigation.h"

namespace velmo {

void SettingsNavigation::setSection(SettingsSection section) {
  if (section == section_) return;
  section_ = section;
  observers_.notify(Field::section);
}

std::size_t SettingsNavigation::observe(std::function<void()> onChange) {
  return observers_.observe(Field::section, std::move(onChange));
}

void SettingsNavigation::stopObserving(std::size_t id) { observers_.stopObserving(id); }

}  // namespace velmo
