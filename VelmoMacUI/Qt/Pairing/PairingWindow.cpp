#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Pairing/PairingFace.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include <cstdio>

namespace velmo {

PairingWindow::PairingWindow(QQmlEngine& engine, MacModel& model, QObject* parent)
    : QObject(parent), engine_(engine), model_(model) {}

PairingWindow::~PairingWindow() {
  const bool open = window_ != nullptr;
  delete window_;
  delete face_;
  if (open) model_.endPairing();
}

void PairingWindow::show() {
  if (!window_) {
    // Closing from the view waits for the click that asked for it to end.
    face_ = new PairingFace(model_, [this] {
      QMetaObject::invokeMethod(this, [this] { if (window_) window_->close(); }, Qt::QueuedConnection);
    }, this);
    QQmlComponent component(&engine_);
    component.setData("import Velmo.UI\nPairingWindow {}", QUrl());
    QObject* made = component.createWithInitialProperties({{"face", QVariant::fromValue(face_.data())}});
    window_ = qobject_cast<QQuickWindow*>(made);
    if (!window_) {
      std::fprintf(stderr, "the pairing window cannot be made: %s\n", qPrintable(component.errorString()));
      delete made;
      delete face_;
      return;
    }
    // A closed window is hidden; nothing else hides it.
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
      if (!visible) windowClosed();
    });
    if (const QScreen* screen = window_->screen()) {
      const QRect area = screen->availableGeometry();
      window_->setPosition(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void PairingWindow::windowClosed() {
  if (!window_) return;
  QQuickWindow* window = window_;
  window_ = nullptr;
  window->deleteLater();
  if (face_) face_->deleteLater();
  model_.endPairing();
  emit closed();
}

}  // namespace velmo
