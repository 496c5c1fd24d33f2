#pragma once
// The QML singleton SetupViews: the setup and connect views' texts that take values and their
// small rules (which card a phase shows, which lines are set monospaced).

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace velmo {

class SetupViews : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // The setup card of a phase (SetupPhase's raw value; any other reads as needsSetup):
  // symbol (empty for none), heading, warns (the heading in orange), explanation, button
  // (empty for none), kind (the button's pill kind) and press ("removeLegacy" or "start":
  // what the button calls).
  Q_INVOKABLE QVariantMap card(const QString& phase) const;
  // A plan line holding " = " is set monospaced; a detail line of connect-many also when it
  // holds " → ".
  Q_INVOKABLE bool monospacedLine(const QString& line) const;
  Q_INVOKABLE bool monospacedDetail(const QString& line) const;

  Q_INVOKABLE QString doneTitle(int count) const;
  Q_INVOKABLE QString failedLine(const QString& name, const QString& failure) const;
  Q_INVOKABLE QString copyCommand(const QString& command) const;
};

}  // namespace velmo
