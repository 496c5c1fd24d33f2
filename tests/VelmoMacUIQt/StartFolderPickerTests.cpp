// The start-folder picker: Qt's own file dialog set up for one folder, and the completion that
// the chosen folder reaches, with stand-ins for the dialog.

#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Qt/Setup/StartFolderPicker.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <filesystem>
#include <vector>

namespace velmo {

// Checks the start-folder picker with no dialog on screen. One test applies the configuration to a
// real QFileDialog and reads it back. The others hand in a lambda whose optional return is the
// user's answer, and check what that answer does to the model behind SetupFace.
class StartFolderPickerTests : public QObject {
  Q_OBJECT

 private slots:
  void dialogChoosesOneFolder() {
    QFileDialog dialog;
    StartFolderPicker::configure(dialog, StartFolderPicker::panel());
    QCOMPARE(dialog.fileMode(), QFileDialog::Directory);
    QVERIFY(dialog.testOption(QFileDialog::ShowDirsOnly));
    QVERIFY(dialog.testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!dialog.testOption(QFileDialog::DontResolveSymlinks));
    QCOMPARE(dialog.windowTitle(), QString("Choose a folder the iPhone or iPad may start agents in."));
    QCOMPARE(dialog.labelText(QFileDialog::Accept), QString("Allow Folder"));
  }

  void cancelCallsNothing() {
    QTemporaryDir home;
    auto model = SetupModel::fixture({.userHome = home.path().toStdString()});
    // Records each request, so the test can tell a cancelled dialog from one that was never asked
    // for; both would leave the model empty.
    std::vector<StartFolderPicker::Panel> shown;
    SetupFace face(*model, [&](const StartFolderPicker::Panel& panel) -> std::optional<QString> {
      shown.push_back(panel);
      return std::nullopt;
    });
    face.pickStartFolder();
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].prompt, QString("Allow Folder"));
    QVERIFY(model->start().folders.empty());
    QCOMPARE(model->error(), std::nullopt);
    // Cancelling must leave no trace on disk either, not just in memory.
    QVERIFY(!std::filesystem::exists(home.path().toStdString() + "/.velmo/start.json"));

    int called = 0;
    // Goes to the picker directly, without face or model: an empty optional must never reach the
    // completion.
    StartFolderPicker::pick([&](const QString&) { ++called; }, [](const auto&) { return std::optional<QString>(); });
    QCOMPARE(called, 0);
  }

  void chosenFolderIsAdded() {
    QTemporaryDir home;
    QTemporaryDir scratch;
    const QString chosen = scratch.path() + "/x";
    QVERIFY(QDir().mkpath(chosen));
    auto model = SetupModel::fixture({.userHome = home.path().toStdString()});
    SetupFace face(*model, [&](const StartFolderPicker::Panel&) { return std::optional(chosen); });
    face.pickStartFolder();
    QCOMPARE(model->error(), std::nullopt);
    // The model is expected to hold the path with symbolic links resolved, so the comparison also
    // works where the temporary directory lies behind a link. canonical() throws for a missing
    // path, hence the mkpath above.
    const std::string resolved = std::filesystem::canonical(chosen.toStdString()).string();
    QCOMPARE(model->start().folders, std::vector<std::string>{resolved});
  }
};

}  // namespace velmo

QTEST_MAIN(velmo::StartFolderPickerTests)
#include "StartFolderPickerTests.moc"
