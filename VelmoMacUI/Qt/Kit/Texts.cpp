/*
 * Turns MacL10n's texts into QString for QML: two names from constants, the rest by key, where a
 * failed lookup logs the key.
 */
#include "VelmoMacUI/Qt/Kit/Texts.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nText.h"

#include <QtDebug>

namespace velmo {
namespace {

// The size is passed along because a string_view need not end in a null character.
QString fromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

QString Texts::appName() const { return fromView(MacL10n::appName); }
QString Texts::defaultPhoneName() const { return fromView(MacL10n::defaultPhoneName); }

QString Texts::text(const QString& key) const {
  if (const auto found = MacL10n::fixedText(key.toStdString())) return QString::fromStdString(*found);
  qWarning("Texts: no fixed text has the key \"%s\"", qPrintable(key));
  return {};
}

}  // namespace velmo
