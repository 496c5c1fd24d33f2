/*
 * Writes to Qt's application-wide clipboard, so a QGuiApplication must exist before copy() runs.
 */
#include "VelmoMacUI/Qt/Setup/Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace velmo {

void Pasteboard::copy(const QString& text) const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

}  // namespace velmo
