#include "Platform/Presence/SystemPresence.h"

#include <dlfcn.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace velmo {
namespace {

// The libraries are opened with dlopen rather than linked, so that the programs start on a
// machine that has none of them, and the command-line tool pays nothing for them.
void* openLibrary(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

template <typename Function>
bool bind(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

// A library's functions, loaded on first use; the handles stay open for the process.
template <typename Library>
const Library* loaded() {
  static const std::optional<Library> library = Library::load();
  return library ? &*library : nullptr;
}

struct X11Library {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XSetIOErrorExitHandler) setIOErrorExitHandler = nullptr;  // libX11 1.7 and later
  decltype(&XScreenSaverQueryExtension) saverQueryExtension = nullptr;
  decltype(&XScreenSaverAllocInfo) saverAllocInfo = nullptr;
  decltype(&XScreenSaverQueryInfo) saverQueryInfo = nullptr;
  decltype(&DPMSQueryExtension) dpmsQueryExtension = nullptr;
  decltype(&DPMSCapable) dpmsCapable = nullptr;
  decltype(&DPMSInfo) dpmsInfo = nullptr;
  bool hasSaver = false;
  bool hasDPMS = false;

  // Nothing when libX11 is missing.
  static std::optional<X11Library> load() {
    void* x11 = openLibrary("libX11.so.6");
    if (!x11) return std::nullopt;
    X11Library out;
    if (!bind(x11, "XOpenDisplay", out.openDisplay) || !bind(x11, "XCloseDisplay", out.closeDisplay) ||
        !bind(x11, "XFree", out.free) || !bind(x11, "XDefaultRootWindow", out.defaultRootWindow) ||
        !bind(x11, "XSetErrorHandler", out.setErrorHandler)) {
      return std::nullopt;
    }
    bind(x11, "XSetIOErrorExitHandler", out.setIOErrorExitHandler);
    if (void* xss = openLibrary("libXss.so.1")) {
      out.hasSaver = bind(xss, "XScreenSaverQueryExtension", out.saverQueryExtension) &&
                     bind(xss, "XScreenSaverAllocInfo", out.saverAllocInfo) &&
                     bind(xss, "XScreenSaverQueryInfo", out.saverQueryInfo);
    }
    if (void* xext = openLibrary("libXext.so.6")) {
      out.hasDPMS = bind(xext, "DPMSQueryExtension", out.dpmsQueryExtension) &&
                    bind(xext, "DPMSCapable", out.dpmsCapable) && bind(xext, "DPMSInfo", out.dpmsInfo);
    }
    return out;
  }
};

// Xlib's default handlers end the process on a protocol error or a lost server. While this
// file talks to the server, protocol errors are only noted, and a lost connection marks the
// connection failed instead of exiting. The error handler is process-wide, so the calls are
// serialised and the previous handler comes back afterwards.
std::mutex& x11Mutex() {
  static std::mutex mutex;
  return mutex;
}
bool protocolError = false;  // guarded by x11Mutex

int noteProtocolError(Display*, XErrorEvent*) {
  protocolError = true;
  return 0;
}

void noteLostConnection(Display*, void* failed) { *static_cast<bool*>(failed) = true; }

class DisplayConnection {
 public:
  explicit DisplayConnection(const X11Library& x) : x_(x), lock_(x11Mutex()) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return;  // no display: no connection attempt at all
    protocolError = false;
    previous_ = x_.setErrorHandler(&noteProtocolError);
    display_ = x_.openDisplay(nullptr);
    if (display_ && x_.setIOErrorExitHandler) x_.setIOErrorExitHandler(display_, &noteLostConnection, &lost_);
  }
  ~DisplayConnection() {
    if (display_) x_.closeDisplay(display_);
    if (previous_) x_.setErrorHandler(previous_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  Display* display() const noexcept { return display_; }
  // A reading taken on this connection can be trusted.
  bool healthy() const noexcept { return display_ && !lost_ && !protocolError; }

 private:
  const X11Library& x_;
  std::lock_guard<std::mutex> lock_;
  XErrorHandler previous_ = nullptr;
  Display* display_ = nullptr;
  bool lost_ = false;
};

std::optional<bool> dpmsAsleep(const X11Library& x, Display* display) {
  if (!x.hasDPMS) return std::nullopt;
  int eventBase = 0;
  int errorBase = 0;
  if (!x.dpmsQueryExtension(display, &eventBase, &errorBase) || !x.dpmsCapable(display)) return std::nullopt;
  CARD16 level = 0;
  BOOL enabled = 0;
  if (!x.dpmsInfo(display, &level, &enabled)) return std::nullopt;
  return enabled && level != DPMSModeOn;
}

struct BusLibrary {
  decltype(&sd_bus_open_system) openSystem = nullptr;
  decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
  decltype(&sd_bus_get_property_trivial) getPropertyTrivial = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;
  decltype(&sd_bus_close) close = nullptr;
  decltype(&sd_bus_unref) unref = nullptr;

  // Nothing when libsystemd is missing.
  static std::optional<BusLibrary> load() {
    void* systemd = openLibrary("libsystemd.so.0");
    if (!systemd) return std::nullopt;
    BusLibrary out;
    if (!bind(systemd, "sd_bus_open_system", out.openSystem) ||
        !bind(systemd, "sd_bus_set_method_call_timeout", out.setMethodCallTimeout) ||
        !bind(systemd, "sd_bus_get_property_trivial", out.getPropertyTrivial) ||
        !bind(systemd, "sd_bus_error_free", out.errorFree) || !bind(systemd, "sd_bus_close", out.close) ||
        !bind(systemd, "sd_bus_unref", out.unref)) {
      return std::nullopt;
    }
    return out;
  }
};

// A hook call may wait on this; a wedged bus must not hold it for sd-bus's default 25 s.
constexpr std::uint64_t busTimeoutMicroseconds = 500'000;

std::optional<bool> sessionFlag(const BusLibrary& bus, sd_bus* connection, const char* property) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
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
  const X11Library* x = loaded<X11Library>();
  if (!x || !x->hasSaver) return std::nullopt;
  DisplayConnection connection(*x);
  Display* display = connection.display();
  if (!display) return std::nullopt;
  int eventBase = 0;
  int errorBase = 0;
  if (!x->saverQueryExtension(display, &eventBase, &errorBase)) return std::nullopt;
  XScreenSaverInfo* info = x->saverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<double> idle;
  if (x->saverQueryInfo(display, x->defaultRootWindow(display), info) && connection.healthy()) {
    idle = static_cast<double>(info->idle) / 1000.0;
  }
  x->free(info);
  return idle;
}

std::optional<bool> SystemPresence::displayAsleep() {
  const X11Library* x = loaded<X11Library>();
  if (!x) return std::nullopt;
  DisplayConnection connection(*x);
  if (!connection.display()) return std::nullopt;
  std::optional<bool> asleep = dpmsAsleep(*x, connection.display());
  return connection.healthy() ? asleep : std::nullopt;
}

SystemPresence::Session SystemPresence::session() {
  const BusLibrary* bus = loaded<BusLibrary>();
  if (!bus) return {};
  sd_bus* connection = nullptr;
  if (bus->openSystem(&connection) < 0 || !connection) return {};
  Session out;
  if (bus->setMethodCallTimeout(connection, busTimeoutMicroseconds) >= 0) {
    out.locked = sessionFlag(*bus, connection, "LockedHint");
    if (out.locked == false) out.active = sessionFlag(*bus, connection, "Active");
  }
  bus->close(connection);
  bus->unref(connection);
  return out;
}

bool SystemPresence::screenUnavailable(const Session& session, std::optional<bool> displayAsleep) noexcept {
  if (session.locked.value_or(false)) return true;
  if (!session.active.value_or(true)) return true;
  return displayAsleep.value_or(false);
}

bool SystemPresence::screenUnavailable() const {
  const Session current = session();
  if (screenUnavailable(current, std::nullopt)) return true;
  return screenUnavailable(current, displayAsleep());
}

}  // namespace velmo
