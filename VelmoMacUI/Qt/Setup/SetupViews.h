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

  // The action text of connecting the ticked agents, as SetupFace writes actions.
  Q_PROPERTY(QString connectChecked READ connectChecked CONSTANT)

 public:
  using QObject::QObject;

  QString connectChecked() const;

  // The setup card of a phase (a SetupFace.Phase; any other reads as needsSetup): symbol
  // (empty for none), heading, warns (the heading in orange), explanation, button (empty for
  // none), kind (the button's Theme.Pill), and what the button does: starts setup, or asks for
  // the confirmation of `action`.
  Q_INVOKABLE QVariantMap card(int phase) const;
  // A plan line holding " = " is set monospaced; a detail line of connect-many also when it
  // holds " → ".
  Q_INVOKABLE bool monospacedLine(const QString& line) const;
  Q_INVOKABLE bool monospacedDetail(const QString& line) const;

  Q_INVOKABLE QString doneTitle(int count) const;
  Q_INVOKABLE QString failedLine(const QString& name, const QString& failure) const;
  Q_INVOKABLE QString copyCommand(const QString& command) const;
};

}  // namespace velmo
