#pragma once
// The main model's pairing offer as the pairing window reads it: the QR code (a source for the
// image provider, empty when there is none), the error, the window's texts, and creating the
// pairing or closing as calls.
//
// Lives on the main thread with the model, which must outlive it.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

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

  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString nameLabel READ nameLabel CONSTANT)
  // The field's first text and its placeholder: the name a blank field stands for.
  Q_PROPERTY(QString defaultName READ defaultName CONSTANT)
  Q_PROPERTY(QString showQRCode READ showQRCode CONSTANT)
  Q_PROPERTY(QString cancel READ cancel CONSTANT)
  Q_PROPERTY(QString close READ close CONSTANT)
  Q_PROPERTY(QString explanation READ explanation CONSTANT)
  Q_PROPERTY(QString lanHint READ lanHint CONSTANT)
  Q_PROPERTY(QString vanishes READ vanishes CONSTANT)

 public:
  using OnClose = std::function<void()>;

  PairingFace(MacModel& model, OnClose onClose, QObject* parent = nullptr);
  ~PairingFace() override;

  QString image() const { return image_; }
  QString error() const;

  QString title() const;
  QString nameLabel() const;
  QString defaultName() const;
  QString showQRCode() const;
  QString cancel() const;
  QString close() const;
  QString explanation() const;
  QString lanHint() const;
  QString vanishes() const;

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
