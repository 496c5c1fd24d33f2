#pragma once
// The tray panel's window among the app's windows: closed before any other window of the app
// comes to the front, so the two never stand over each other; and where it hangs on the desktop.

class QPoint;
class QWindow;

namespace velmo::PanelWindows {

// The panel's window carries this in its objectName.
inline constexpr const char* panelName = "MenuBarExtra";

// Hides every visible window of the app that is the panel; the others stay as they are.
void closeMenuBarPanel();
// Closes the panel, then shows, raises and activates the window (none: only the closing).
void bringToFront(QWindow* window);
// Shows, raises and activates the panel hanging from the anchor (a point on the desktop: below
// the tray icon or the label window) inside the usable area of the anchor's screen, and places
// it there again whenever its size changes while it shows (a request arrives, a diff opens).
void open(QWindow& panel, const QPoint& anchor);

}  // namespace velmo::PanelWindows
