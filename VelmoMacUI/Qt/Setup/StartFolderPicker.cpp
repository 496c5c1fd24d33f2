/*
 * Asks the user for one folder and passes its path to a callback. pick() gathers the texts, runs
 * the dialog function it was given and calls back only on a result; fileDialog() is the default, a
 * Qt dialog prepared by configure().
 */
#include "VelmoMacUI/Qt/Setup/StartFolderPicker.h"

#include "VelmoMacUI/MenuBar/MacL10nStart.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

namespace velmo::StartFolderPicker {

Panel panel() {
  return {QString::fromStdString(MacL10n::startPanelMessage()), QString::fromStdString(MacL10n::startPanelPrompt())};
}

void configure(QFileDialog& dialog, const Panel& panel) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  // Read-only: the dialog offers no new folder, nor renaming or deleting.
  dialog.setOption(QFileDialog::ReadOnly);
  dialog.setOption(QFileDialog::DontResolveSymlinks, false);
  dialog.setWindowTitle(panel.message);
  dialog.setLabelText(QFileDialog::Accept, panel.prompt);
}

std::optional<QString> fileDialog(const Panel& panel) {
  QFileDialog dialog;
  configure(dialog, panel);
  dialog.setWindowModality(Qt::ApplicationModal);
  // In front of every other window once it shows.
  QTimer::singleShot(0, &dialog, [&dialog] {
    // exec() below blocks, so this runs from its event loop rather than before the dialog shows.
    // With the dialog as context object, the call is dropped if the dialog is destroyed first.
    dialog.raise();
    dialog.activateWindow();
  });
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  // The folder a link names, not the link.
  const QString resolved = QFileInfo(chosen.first()).canonicalFilePath();
  // canonicalFilePath() is empty for a path that does not exist, such as a folder removed in the
  // meantime; the path as chosen is returned then.
  return resolved.isEmpty() ? chosen.first() : resolved;
}

void pick(const std::function<void(const QString&)>& completion, const Dialog& dialog) {
  if (const auto path = dialog(panel())) completion(*path);
}

}  // namespace velmo::StartFolderPicker
