/*
 * Answers how long the user has been idle and whether the screen can be seen, from X11 and from
 * logind over the system bus. Each query opens its own connection and turns failure into an empty
 * optional, so that "unknown" stays distinct from "no". Only the pure overload of
 * screenUnavailable maps unknown to a default. The member overload feeds it in two stages, the
 * session first and the display only if still needed.
 */
#include "Platform/Presence/SystemPresence.h"

#include "Platform/System/SdBus.h"
#include "Platform/System/X11Connection.h"

namespace velmo {
namespace {

std::optional<bool> dpmsAsleep(const X11Library& x, Display* display) {
  if (!x.hasDPMS) return std::nullopt;
  int eventBase = 0;
  int errorBase = 0;
  if (!x.dpmsQueryExtension(display, &eventBase, &errorBase) || !x.dpmsCapable(display)) return std::nullopt;
  CARD16 level = 0;
  BOOL enabled = 0;
  if (!x.dpmsInfo(display, &level, &enabled)) return std::nullopt;
  // The power level counts only while DPMS is enabled; a disabled DPMS reads as awake, not as
  // unknown.
  return enabled && level != DPMSModeOn;
}

std::optional<bool> sessionFlag(const SdBusLibrary& bus, sd_bus* connection, const char* property) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // sd-bus stores a boolean ('b') in an int, so a bool here would be overrun.
  int value = 0;
  // "auto": the caller's own session, or, for a process outside any session (a user service),
  // the user's graphical session.
  const int result = bus.getPropertyTrivial(connection, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                            "org.freedesktop.login1.Session", property, &error, 'b', &value);
  bus.errorFree(&error);
  if (result < 0) return std::nullopt;
  return value != 0;
}

}  // namespace

std::optional<double> SystemPresence::hidIdleSeconds() {
  const X11Library* x = X11Library::shared();
  if (!x || !x->hasSaver) return std::nullopt;
  X11Connection connection(*x);
  Display* display = connection.display();
  if (!display) return std::nullopt;
  int eventBase = 0;
  int errorBase = 0;
  if (!x->saverQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
  XScreenSaverInfo* info = x->saverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<double> idle;
  // The reply is kept only if the connection is still healthy after the query. Failure falls
  // through to the free below instead of returning, so info is released either way.
  if (x->saverQueryInfo(display, x->defaultRootWindow(display), info) && connection.healthy()) {
    // The extension reports milliseconds: 2500 becomes 2.5.
    idle = static_cast<double>(info->idle) / 1000.0;
  }
  x->free(info);
  return idle;
}

std::optional<bool> SystemPresence::displayAsleep() {
  const X11Library* x = X11Library::shared();
  if (!x) return std::nullopt;
  X11Connection connection(*x);
  if (!connection.display()) return std::nullopt;
  std::optional<bool> asleep = dpmsAsleep(*x, connection.display());
  return connection.healthy() ? asleep : std::nullopt;
}

SystemPresence::Session SystemPresence::session() {
  const SdBusLibrary* bus = SdBusLibrary::shared();
  if (!bus) return {};
  sd_bus* connection = nullptr;
  if (bus->openSystem(&connection) < 0 || !connection) return {};
  Session out;
  // Without the time limit no property is asked for, since a silent bus could then hold the caller
  // much longer.
  if (bus->setMethodCallTimeout(connection, busTimeoutMicroseconds) >= 0) {
    out.locked = sessionFlag(*bus, connection, "LockedHint");
    // An empty optional does not equal false, so the second question is put only after a definite
    // "not locked". A locked session is already decided, and a bus that failed to answer is not
    // waited for twice.
    if (out.locked == false) out.active = sessionFlag(*bus, connection, "Active");
  }
  bus->close(connection);
  bus->unref(connection);
  return out;
}

bool SystemPresence::screenUnavailable(const Session& session, std::optional<bool> displayAsleep) noexcept {
  // Unknown values take the harmless side: locked defaults to false, active to true, asleep to
  // false. With all three empty the result is false.
  if (session.locked.value_or(false)) return true;
  if (!session.active.value_or(true)) return true;
  return displayAsleep.value_or(false);
}

bool SystemPresence::screenUnavailable() const {
  const Session current = session();
  // A locked or background session settles the answer without opening a display connection.
  if (screenUnavailable(current, std::nullopt)) return true;
  return screenUnavailable(current, displayAsleep());
}

}  // namespace velmo
