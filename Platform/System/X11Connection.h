#pragma once
// libX11 and its screen-saver and power-management extensions, loaded on first use, and a
// connection to the display named by DISPLAY that neither exits the process on a lost server
// nor on a protocol error. Only Platform's own sources include this.

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>
#include <optional>

namespace velmo {

struct X11Library {
  decltype(&XOpenDisplay) openDisplay = nullptr;
  decltype(&XCloseDisplay) closeDisplay = nullptr;
  decltype(&XFree) free = nullptr;
  decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
  decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&XSetIOErrorExitHandler) setIOErrorExitHandler = nullptr;  // libX11 1.7 and later
  decltype(&XInternAtom) internAtom = nullptr;
  decltype(&XGetSelectionOwner) getSelectionOwner = nullptr;
  decltype(&XScreenSaverQueryExtension) saverQueryExtension = nullptr;
  decltype(&XScreenSaverAllocInfo) saverAllocInfo = nullptr;
  decltype(&XScreenSaverQueryInfo) saverQueryInfo = nullptr;
  decltype(&DPMSQueryExtension) dpmsQueryExtension = nullptr;
  decltype(&DPMSCapable) dpmsCapable = nullptr;
  decltype(&DPMSInfo) dpmsInfo = nullptr;
  bool hasSaver = false;
  bool hasDPMS = false;

  // Nothing when libX11 is missing.
  static std::optional<X11Library> load();
  static const X11Library* shared();
};

// Xlib's default handlers end the process on a protocol error or a lost server. While a
// connection is open, protocol errors are only noted, and a lost connection marks it failed
// instead of exiting. The error handler is process-wide, so connections are serialised and
// the previous handler comes back afterwards.
class X11Connection {
 public:
  explicit X11Connection(const X11Library& x);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Null without DISPLAY or when the server does not answer.
  Display* display() const noexcept { return display_; }
  // A reading taken on this connection can be trusted.
  bool healthy() const noexcept;

 private:
  const X11Library& x_;
  std::unique_lock<std::mutex> lock_;
  XErrorHandler previous_ = nullptr;
  Display* display_ = nullptr;
  bool lost_ = false;
};

}  // namespace velmo
