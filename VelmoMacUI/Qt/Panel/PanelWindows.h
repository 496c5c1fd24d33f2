#pragma once
// The tray panel's window among the app's windows: closed before any other window of the app
// comes to the front, so the two never stand over each other.

class QWindow;

namespace velmo::PanelWindows {

// The panel's window carries this in its objectName.
inline constexpr const char* panelName = "MenuBarExtra";

// Hides every visible window of the app that is the panel; the others stay as they are.
void closeMenuBarPanel();
// Closes the panel, then shows, raises and activates the window (none: only the closing).
void bringToFront(QWindow* window);

}  // namespace velmo::PanelWindows
