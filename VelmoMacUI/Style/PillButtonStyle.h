#pragma once
// The pill buttons' kinds and how each is rendered on a surface: drawn by the app, or the
// system's glass button (tinted with the accent for the prominent kinds).

#include "VelmoMacUI/Style/MacSurface.h"

namespace velmo {

struct PillButtonStyle {
  enum class Kind { primary, secondary, quiet, selected, destructive };

  struct Look {
    enum class Rendering { drawn, glass, glassTinted };
    Rendering rendering = Rendering::drawn;
    Kind kind = Kind::primary;  // for a drawn pill, the kind it is drawn as

    static constexpr Look drawn(Kind kind) noexcept { return {Rendering::drawn, kind}; }
    static constexpr Look glass() noexcept { return {Rendering::glass, Kind::secondary}; }
    static constexpr Look glassTinted() noexcept { return {Rendering::glassTinted, Kind::primary}; }

    bool operator==(const Look& other) const noexcept {
      return rendering == other.rendering && (rendering != Rendering::drawn || kind == other.kind);
    }
  };

  static Look look(Kind kind, MacSurface surface) noexcept;
};

template <>
struct RawValues<PillButtonStyle::Kind> {
  using Kind = PillButtonStyle::Kind;
  static constexpr std::pair<Kind, std::string_view> table[] = {{Kind::primary, "primary"},
                                                                {Kind::secondary, "secondary"},
                                                                {Kind::quiet, "quiet"},
                                                                {Kind::selected, "selected"},
                                                                {Kind::destructive, "destructive"}};
};

}  // namespace velmo
