/*
 * Loads the X libraries at run time and opens a display connection whose failures are recorded
 * instead of ending the process. The constructor takes a process-wide lock, swaps in its own error
 * handler and then connects; the destructor undoes this in reverse. healthy() combines what the
 * handlers noted.
 */
#include "Platform/System/X11Connection.h"

#include "Platform/System/DynamicLibrary.h"

#include <cstdlib>

namespace velmo {
namespace {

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

}  // namespace

std::optional<X11Library> X11Library::load() {
  using DynamicLibrary::bind;
  void* x11 = DynamicLibrary::open("libX11.so.6");
  if (!x11) return std::nullopt;
  X11Library out;
  if (!bind(x11, "XOpenDisplay", out.openDisplay) || !bind(x11, "XCloseDisplay", out.closeDisplay) ||
      !bind(x11, "XFree", out.free) || !bind(x11, "XDefaultRootWindow", out.defaultRootWindow) ||
      !bind(x11, "XSetErrorHandler", out.setErrorHandler) || !bind(x11, "XInternAtom", out.internAtom) ||
      !bind(x11, "XGetSelectionOwner", out.getSelectionOwner)) {
    return std::nullopt;
  }
  // Optional, so the result is ignored; the constructor tests the pointer before using it.
  bind(x11, "XSetIOErrorExitHandler", out.setIOErrorExitHandler);
  if (void* xss = DynamicLibrary::open("libXss.so.1")) {
    // One missing function leaves the flag false although earlier pointers may be bound, so
    // callers must go by the flag.
    out.hasSaver = bind(xss, "XScreenSaverQueryExtension", out.saverQueryExtension) &&
                   bind(xss, "XScreenSaverAllocInfo", out.saverAllocInfo) &&
                   bind(xss, "XScreenSaverQueryInfo", out.saverQueryInfo);
  }
  if (void* xext = DynamicLibrary::open("libXext.so.6")) {
    out.hasDPMS = bind(xext, "DPMSQueryExtension", out.dpmsQueryExtension) &&
                  bind(xext, "DPMSCapable", out.dpmsCapable) && bind(xext, "DPMSInfo", out.dpmsInfo);
  }
  return out;
}

const X11Library* X11Library::shared() { return DynamicLibrary::loaded<X11Library>(); }

// The lock is held until the members are destroyed, so a thread must not open a second connection
// while it has one.
X11Connection::X11Connection(const X11Library& x) : x_(x), lock_(x11Mutex()) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;  // no display: no connection attempt at all
  protocolError = false;
  // Installed before connecting, so that errors during the opening are noted too.
  previous_ = x_.setErrorHandler(&noteProtocolError);
  display_ = x_.openDisplay(nullptr);
  // Xlib keeps the address of lost_, which stays valid because the object cannot be copied or
  // moved.
  if (display_ && x_.setIOErrorExitHandler) x_.setIOErrorExitHandler(display_, &noteLostConnection, &lost_);
}

X11Connection::~X11Connection() {
  // Closing still exchanges data with the server and can raise errors, so it comes before the old
  // handler returns.
  if (display_) x_.closeDisplay(display_);
  if (previous_) x_.setErrorHandler(previous_);
}

// Errors are noted as they arrive, so ask after the replies have been read, not before.
bool X11Connection::healthy() const noexcept { return display_ && !lost_ && !protocolError; }

}  // namespace velmo
