#include "VelmoMacUI/Qt/Onboarding/OnboardingWindow.h"

#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Kit/FacedWindow.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingFace.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

namespace velmo {

OnboardingWindow::OnboardingWindow(QQmlEngine& engine, MakeModel makeModel, QObject* parent)
    : QObject(parent), engine_(engine), makeModel_(std::move(makeModel)) {}

OnboardingWindow::~OnboardingWindow() {
  if (window_) {
    // Taken down here, not as a close.
    disconnect(window_, nullptr, this, nullptr);
    delete window_;
  }
  delete face_;
  if (model_) model_->closed();
}

void OnboardingWindow::show() {
  if (!window_) {
    model_ = makeModel_();
    face_ = new OnboardingFace(*model_, this);
    window_ = FacedWindow::make(engine_, QStringLiteral("OnboardingWindow"), face_, "onboarding");
    if (!window_) {
      delete face_;
      model_.reset();
      return;
    }
    // A closed window is hidden; nothing else hides it.
    connect(window_, &QWindow::visibleChanged, this, [this](bool visible) {
      if (!visible) windowClosed();
    });
    // Closing from the model waits for the click that asked for it to end.
    model_->setOnClose([window = window_] {
      QMetaObject::invokeMethod(window, [window] { if (window) window->close(); }, Qt::QueuedConnection);
    });
    FacedWindow::centre(*window_);
  }
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void OnboardingWindow::windowClosed() {
  if (!window_) return;
  model_->closed();
  // Dropped once the close has been handled: the window, then the face it reads, then the
  // model the face observes.
  QPointer<QQuickWindow> window = window_;
  QPointer<OnboardingFace> face = face_;
  window_ = nullptr;
  face_ = nullptr;
  QMetaObject::invokeMethod(
      this,
      [this, window, face, model = std::shared_ptr<OnboardingModel>(std::move(model_))]() mutable {
        delete window.data();
        delete face.data();
        model.reset();
        emit closed();
      },
      Qt::QueuedConnection);
}

}  // namespace velmo
