#include "VelmoMacUI/Qt/Pairing/PairingWindow.h"

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/FacedWindow.h"
#include "VelmoMacUI/Qt/Pairing/PairingFace.h"


namespace velmo {

PairingWindow::PairingWindow(QQmlEngine& engine, MacModel& model, QObject* parent)
    : QObject(parent), engine_(engine), model_(model) {}

PairingWindow::~PairingWindow() {
  const bool open = window_ != nullptr;
  // Its hiding on the way out is no close: the window is half gone by then.
  if (window_) window_->disconnect(this);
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
    window_ = FacedWindow::make(engine_, QStringLiteral("PairingWindow"), face_, "pairing");
    if (!window_) {
      delete face_;
      return;
    }
    // A closed window is hidden; nothing else hides it.
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
      if (!visible) windowClosed();
    });
    FacedWindow::centre(*window_);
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
