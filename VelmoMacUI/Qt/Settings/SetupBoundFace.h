#pragma once
// What the faces of the settings rows over the setup model share: the setup face they read,
// and a call of update() whenever its snapshot or its busy flag changes.

#include "VelmoMacUI/Qt/Setup/SetupFace.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SetupBoundFace : public QObject {
  Q_OBJECT
  QML_ANONYMOUS

  Q_PROPERTY(velmo::SetupFace* setup READ setup WRITE setSetup NOTIFY setupChanged)

 public:
  using QObject::QObject;

  SetupFace* setup() const { return setup_; }
  void setSetup(SetupFace* setup);

 signals:
  void setupChanged();

 protected:
  // Reads the model again; called with the setup face set or cleared.
  virtual void update() = 0;

 private:
  QPointer<SetupFace> setup_;
  QMetaObject::Connection modelWatch_, busyWatch_;
};

}  // namespace velmo
