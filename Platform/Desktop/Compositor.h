#pragma once
// Whether a compositing manager runs on the X display named by DISPLAY: one owns the
// selection _NET_WM_CM_S0. Nothing without a display.

#include <optional>

namespace velmo::Compositor {

std::optional<bool> running();

}  // namespace velmo::Compositor
