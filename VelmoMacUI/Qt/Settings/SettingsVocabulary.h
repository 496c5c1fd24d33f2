#pragma once
// The QML singleton SettingsVocabulary: the settings sections as the views draw them, each by
// its raw value: its title (read in the language of the moment), symbol and tint.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SettingsVocabulary : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // Every section in the sidebar's order: {id, title, symbol, tint}.
  Q_INVOKABLE QVariantList sections() const;
  // Of a section by raw value; empty texts and a transparent tint for an unknown one.
  Q_INVOKABLE QString title(const QString& section) const;
  Q_INVOKABLE QString symbol(const QString& section) const;
  Q_INVOKABLE QColor tint(const QString& section) const;
};

}  // namespace velmo
