#pragma once
// Which section the settings window shows: shared by its sidebar, its title and its page, and
// kept while the window is closed. Main thread only.

#include "VelmoMacUI/Settings/SettingsSections.h"
#include "VelmoMacUI/Setup/FieldObservers.h"

#include <cstddef>
#include <functional>

namespace velmo {

class SettingsNavigation {
 public:
  explicit SettingsNavigation(SettingsSection section = SettingsSection::general) : section_(section) {}

  SettingsSection section() const noexcept { return section_; }
  // Storing the section already held tells nobody.
  void setSection(SettingsSection section);

  // Told after every change of the section; returns the id that stops it.
  std::size_t observe(std::function<void()> onChange);
  void stopObserving(std::size_t id);

 private:
  enum class Field { section };
  SettingsSection section_;
  FieldObservers<Field> observers_;
};

}  // namespace velmo
