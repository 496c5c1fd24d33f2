#pragma once
// The main model's pairing offer as the pairing window reads it: the QR code (a source for the
// image provider, empty when there is none), the error, and creating the pairing or closing as
// calls.
//
// Lives on the main thread with the model, which must outlive it.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace velmo {

class MacModel;

class PairingFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app makes the face over its main model")

  Q_PROPERTY(QString image READ image NOTIFY pairingChanged)
  Q_PROPERTY(QString error READ error NOTIFY pairingChanged)

 public:
  using OnClose = std::function<void()>;

  PairingFace(MacModel& model, OnClose onClose, QObject* parent = nullptr);
  ~PairingFace() override;

  QString image() const { return image_; }
  QString error() const;

  Q_INVOKABLE void create(const QString& name);
  Q_INVOKABLE void dismiss();

 signals:
  void pairingChanged();

 private:
  void showImage();

  MacModel& model_;
  OnClose onClose_;
  QString image_;
  std::vector<std::size_t> observers_;
};

}  // namespace velmo
