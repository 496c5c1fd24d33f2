#include "VelmoMacUI/Qt/Panel/PanelWindows.h"

#include <QGuiApplication>
#include <QWindow>

namespace velmo::PanelWindows {

void closeMenuBarPanel() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    if (window->isVisible() && window->objectName().contains(QLatin1String(panelName))) window->hide();
  }
}

void bringToFront(QWindow* window) {
  closeMenuBarPanel();
  if (!window) return;
  window->show();
  window->raise();
  window->requestActivate();
}

}  // namespace velmo::PanelWindows
