#pragma once
// One paired device's row of the iPhone & iPad page as the view reads it: the pairing from
// the main model, the state of its last test for the time the row is drawn for (`now`, the
// page's clock), and Test as a call on the model. Forget… is the view's own signal: the page
// asks for confirmation before anything is removed.

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstddef>
#include <vector>

namespace velmo {

class MacModel;

class DeviceRowFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made over the app's main model")

  Q_PROPERTY(QString pairingId READ pairingId WRITE setPairingId NOTIFY changed)
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY changed)
  Q_PROPERTY(bool found READ found NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  // "ipad" or "iphone".
  Q_PROPERTY(QString symbol READ symbol NOTIFY changed)
  Q_PROPERTY(QString date READ date NOTIFY changed)
  // Empty for a device never tested.
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
  Q_PROPERTY(velmo::DeviceRowFace::Colour statusColour READ statusColour NOTIFY changed)
  Q_PROPERTY(bool testEnabled READ testEnabled NOTIFY changed)
  Q_PROPERTY(QString testHelp READ testHelp NOTIFY changed)

 public:
  // The status line's colour, as SettingsDeviceRow::StatusLine has it; secondary without a line.
  enum class Colour { secondary, green, orange };
  Q_ENUM(Colour)

  // The model must outlive the face.
  explicit DeviceRowFace(MacModel& model, QObject* parent = nullptr);
  ~DeviceRowFace() override;

  QString pairingId() const { return pairingId_; }
  void setPairingId(const QString& id);
  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);

  bool found() const;
  QString name() const;
  QString symbol() const;
  QString date() const;
  QString statusText() const;
  QString statusSymbol() const;
  Colour statusColour() const;
  bool testEnabled() const;
  QString testHelp() const;

  Q_INVOKABLE void sendTest();

 signals:
  void changed();

 private:
  MacModel& model_;
  std::vector<std::size_t> observers_;
  QString pairingId_;
  QDateTime now_ = QDateTime::currentDateTimeUtc();
};

}  // namespace velmo
