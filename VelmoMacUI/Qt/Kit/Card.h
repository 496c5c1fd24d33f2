#pragma once
// The QML singleton Card: the request card's rules and texts for its parts (risk badge, diff
// box, hidden-characters chip, status line, section title).

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace velmo {

class Card : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A card's time line at `at`: age, and left and urgent (left empty without an expiry, once
  // it has passed, or when `withLeft` is false).
  Q_INVOKABLE QVariantMap timeLine(const QDateTime& createdAt, const QVariant& expiresAt, const QDateTime& at,
                                   bool withLeft) const;
  // Whether a typed answer is blank once trimmed of white space and line breaks.
  Q_INVOKABLE bool blank(const QString& text) const;

  // A risk level ("low", "medium", "high"; anything else reads as high): ink, fill, symbol, text.
  Q_INVOKABLE QVariantMap risk(const QString& level) const;
  // The hidden-characters chip: ink, fill, symbol, text.
  Q_INVOKABLE QVariantMap hiddenCharacters() const;
  // The diff box's rows on view: kind, marker, text, and the tint's hue ("red", "green" or
  // empty) and opacity.
  Q_INVOKABLE QVariantList diffRows(const QStringList& lines, bool expanded) const;
  // The toggle's title; empty when the diff has no toggle.
  Q_INVOKABLE QString diffToggle(const QStringList& lines, bool expanded) const;
  // The note of left-out lines; empty when it does not show.
  Q_INVOKABLE QString diffNote(const QStringList& lines, int moreLines, bool expanded) const;
  // A status line's dot: "neutral", "healthy", "critical" or "warning".
  Q_INVOKABLE QString statusDot(bool healthy, bool neutral, bool critical) const;
  // A section title's count as its pill shows it.
  Q_INVOKABLE QString count(int value) const;
};

}  // namespace velmo
