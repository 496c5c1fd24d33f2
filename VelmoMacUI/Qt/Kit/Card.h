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
  // A request's kind (a pending row's `kind`), as VelmoRequest::Kind has it.
  enum class Kind { permission, question, notice, test };
  Q_ENUM(Kind)
  // A status line's dot, as StatusLine::Dot has it.
  enum class Dot { neutral, healthy, critical, warning };
  Q_ENUM(Dot)
  // The tint of a diff row, as MacDiffBox::Tint::Hue has it; none for an untinted row.
  enum class Hue { none, red, green };
  Q_ENUM(Hue)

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
  // The diff box's rows on view: marker, text, and the tint's hue (Hue) and opacity.
  Q_INVOKABLE QVariantList diffRows(const QStringList& lines, bool expanded) const;
  // The toggle's title; empty when the diff has no toggle.
  Q_INVOKABLE QString diffToggle(const QStringList& lines, bool expanded) const;
  // The note of left-out lines; empty when it does not show.
  Q_INVOKABLE QString diffNote(const QStringList& lines, int moreLines, bool expanded) const;
  Q_INVOKABLE velmo::Card::Dot statusDot(bool healthy, bool neutral, bool critical) const;
  // A section title's count as its pill shows it.
  Q_INVOKABLE QString count(int value) const;
};

}  // namespace velmo
