#pragma once
// What the tray icon shows: a glyph kind and, while requests wait, their number.

#include "VelmoShared/Coding/RawValue.h"

#include <optional>

namespace velmo {

struct MenuBarGlyph {
  enum class Kind {
    idle,     // nothing waiting
    pending,  // requests are waiting
    hubDown,  // the hub is not reachable
  };
};

struct MenuBarIcon {
  MenuBarGlyph::Kind glyph = MenuBarGlyph::Kind::idle;
  std::optional<int> count;

  bool operator==(const MenuBarIcon&) const = default;
};

template <>
struct RawValues<MenuBarGlyph::Kind> {
  static constexpr std::pair<MenuBarGlyph::Kind, std::string_view> table[] = {
      {MenuBarGlyph::Kind::idle, "idle"},
      {MenuBarGlyph::Kind::pending, "pending"},
      {MenuBarGlyph::Kind::hubDown, "hubDown"},
  };
};

}  // namespace velmo
