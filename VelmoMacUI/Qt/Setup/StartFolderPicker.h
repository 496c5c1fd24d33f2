#pragma once
// The panel in which the user chooses a folder that paired phones may start agents in. The
// panel itself is a function, so that tests can stand in for the desktop's dialog.

#include <QString>

#include <functional>
#include <optional>

class QFileDialog;

namespace velmo::StartFolderPicker {

// What the panel shows: its message and the title of its default button.
struct Panel {
  QString message;
  QString prompt;
};

// Runs the panel modally: the chosen folder's path, or nothing when the user cancels.
using Dialog = std::function<std::optional<QString>(const Panel&)>;

// The panel with this app's texts.
Panel panel();
// Qt's own file dialog (the desktop's would not show the message and the prompt): folders
// only, one at a time, no button that makes a folder, links resolved; the message as its title.
void configure(QFileDialog& dialog, const Panel& panel);
// Needs a QApplication.
std::optional<QString> fileDialog(const Panel& panel);

// Shows the panel and hands the chosen folder's path to `completion`; calls nothing when the
// user cancels.
void pick(const std::function<void(const QString&)>& completion, const Dialog& dialog = fileDialog);

}  // namespace velmo::StartFolderPicker
