/*
 * Asks the X server whether the compositing manager's selection has an owner; the answer is yes,
 * no, or nothing when it could not be asked.
 */
#include "Platform/Desktop/Compositor.h"

#include "Platform/System/X11Connection.h"

namespace velmo::Compositor {

std::optional<bool> running() {
  const X11Library* x = X11Library::shared();
  if (!x) return std::nullopt;
  X11Connection connection(*x);
  Display* display = connection.display();
  if (!display) return std::nullopt;
  const Atom selection = x->internAtom(display, "_NET_WM_CM_S0", False);
  const bool owned = selection != None && x->getSelectionOwner(display, selection) != None;
  // On an unhealthy connection `owned` proves nothing, so the answer is nothing instead of false.
  if (!connection.healthy()) return std::nullopt;
  return owned;
}

}  // namespace velmo::Compositor
