#pragma once
// The QML singleton Pasteboard: puts a text where the user can paste it.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class Pasteboard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Clears the clipboard, then holds `text` as plain text alone.
  Q_INVOKABLE void copy(const QString& text) const;
};

}  // namespace velmo
