#pragma once
// The app's one pairing window over its main model. show() builds the window when there is
// none, centred, and brings it to the front either way, as it is. When the window closes, by
// its close button, Cancel or Close, the main model's offer ends and the window is forgotten:
// the next show() starts again at the name field.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

class QQmlEngine;

namespace velmo {

class MacModel;
class PairingFace;

class PairingWindow : public QObject {
  Q_OBJECT

 public:
  // The engine must have the kit installed; both must outlive this.
  PairingWindow(QQmlEngine& engine, MacModel& model, QObject* parent = nullptr);
  ~PairingWindow() override;

  void show();
  bool isOpen() const { return window_ != nullptr; }
  QQuickWindow* window() const { return window_; }

 signals:
  // After the window closed and the offer ended.
  void closed();

 private:
  void windowClosed();

  QQmlEngine& engine_;
  MacModel& model_;
  QPointer<PairingFace> face_;
  QPointer<QQuickWindow> window_;
};

}  // namespace velmo
