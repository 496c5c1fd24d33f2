#pragma once
// The QML singleton Texts: the views' fixed texts, each named by its key in the text table
// (MacL10nTable.h) and looked up as MacL10n looks it up, and the two names no language changes.
// Texts with placeholders stay with the faces that fill them.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace velmo {

class Texts : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

  Q_PROPERTY(QString appName READ appName CONSTANT)
  // The name a phone goes by until it is given one.
  Q_PROPERTY(QString defaultPhoneName READ defaultPhoneName CONSTANT)

 public:
  using QObject::QObject;

  QString appName() const;
  QString defaultPhoneName() const;

  // The text of a key without placeholders; empty, with a warning, for any other key.
  Q_INVOKABLE QString text(const QString& key) const;
};

}  // namespace velmo
