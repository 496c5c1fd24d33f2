#include "VelmoMacUI/Qt/Panel/PanelWindows.h"

#include "VelmoMacUI/MenuBar/MenuLayout.h"

#include <QGuiApplication>
#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

namespace velmo::PanelWindows {
namespace {

// Inner items first, so that a positioner reads the heights its children settled on.
void polishTree(QQuickItem& item) {
  for (QQuickItem* child : item.childItems()) polishTree(*child);
  item.ensurePolished();
}

// Qt Quick lays items out only in a window that shows: a hidden panel's positioners still hold
// what they measured before (a card that arrived meanwhile, a text that wrapped at another
// width). Laid out here until the window's height holds, it opens at its content's height, in
// its right place.
void settle(QWindow& panel) {
  auto* quick = qobject_cast<QQuickWindow*>(&panel);
  if (!quick) return;
  for (int round = 0; round < 4; ++round) {
    const int before = panel.height();
    polishTree(*quick->contentItem());
    if (panel.height() == before) break;
  }
}

// The anchor of the panel's last opening, kept by the window itself.
class Anchor : public QObject {
 public:
  explicit Anchor(QWindow& panel) : QObject(&panel), panel_(panel) {
    connect(&panel, &QWindow::heightChanged, this, &Anchor::replace);
    connect(&panel, &QWindow::widthChanged, this, &Anchor::replace);
  }

  void place(const QPoint& at) {
    at_ = at;
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const MenuLayout::Frame frame = MenuLayout::panelFrame(at.x(), at.y(), panel_.width(), panel_.height(),
                                                           {area.x(), area.y(), area.width(), area.height()});
    if (panel_.position() != QPoint(frame.x, frame.y)) panel_.setPosition(frame.x, frame.y);
  }

 private:
  void replace() {
    if (panel_.isVisible()) place(at_);
  }

  QWindow& panel_;
  QPoint at_;
};

}  // namespace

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

void open(QWindow& panel, const QPoint& anchor) {
  Anchor* kept = nullptr;
  for (QObject* child : panel.children()) {
    if (auto* anchorOf = dynamic_cast<Anchor*>(child)) kept = anchorOf;
  }
  if (!kept) kept = new Anchor(panel);
  settle(panel);
  kept->place(anchor);
  panel.show();
  panel.raise();
  panel.requestActivate();
}

}  // namespace velmo::PanelWindows
