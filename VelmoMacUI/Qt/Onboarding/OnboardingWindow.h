#pragma once
// The app's one onboarding window with its model. show() builds both when there is no window
// and reuses them when there is one; either way the window comes to the front, centred the
// first time. When the window closes, by its close button or once the model has finished, the
// model hears closed() and both are dropped: the next show() starts again at the welcome step.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <functional>
#include <memory>

class QQmlEngine;

namespace velmo {

class OnboardingFace;
class OnboardingModel;

class OnboardingWindow : public QObject {
  Q_OBJECT

 public:
  using MakeModel = std::function<std::unique_ptr<OnboardingModel>()>;

  // The engine must have the kit installed and outlive this.
  OnboardingWindow(QQmlEngine& engine, MakeModel makeModel, QObject* parent = nullptr);
  ~OnboardingWindow() override;

  void show();
  bool isOpen() const { return window_ != nullptr; }
  QQuickWindow* window() const { return window_; }
  OnboardingModel* model() const { return model_.get(); }

 signals:
  // After the window closed and its model was dropped.
  void closed();

 private:
  void windowClosed();

  QQmlEngine& engine_;
  MakeModel makeModel_;
  std::unique_ptr<OnboardingModel> model_;
  QPointer<OnboardingFace> face_;
  QPointer<QQuickWindow> window_;
};

}  // namespace velmo
