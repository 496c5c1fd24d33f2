// The settings window on a real X display (xvfb-run): where and how big it opens, its title
// following the section, Ctrl+W and only Ctrl+W closing it, the same window coming back, the
// frame kept across a relaunch, the sidebar's limits, and the clipboard.

#include "Platform/Desktop/AppearanceSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Settings/SettingsWindowController.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <fstream>
#include <memory>
#include <sstream>

namespace velmo {
namespace {

// One set of logos, built on the first call, serves each Run. It is static because every
// UIKit::install is handed a reference to it, which therefore stays good whichever engine is torn
// down first.
const AgentLogos& logos() {
  static AgentLogos logos(AgentLogos::installedFolders(), [](std::string_view) {});
  return logos;
}

// File access for the defaults with no locking or temporary file. A file that can't be opened
// reads as nullopt, not as empty text, so a first run starts with nothing saved. A write replaces
// the whole file.
UserDefaults::FileAccess plainFiles() {
  return {[](const std::filesystem::path& file) -> std::optional<std::string> {
            std::ifstream in(file);
            if (!in) return std::nullopt;
            std::ostringstream out;
            out << in.rdbuf();
            return out.str();
          },
          [](const std::filesystem::path& file, std::string_view text) {
            std::ofstream(file, std::ios::trunc) << text;
          }};
}

// One run of the app: its engine, defaults and settings controller.
struct Run {
  // The controller is made from the engine and the defaults, so both are declared, and so built,
  // before it. The kit goes into the engine here, before a test can call shown().
  explicit Run(const std::filesystem::path& defaultsFile)
      : defaults(UserDefaults::file(defaultsFile, plainFiles())),
        controller(std::make_unique<SettingsWindowController>(engine, *defaults)) {
    UIKit::install(engine, appearance, logos());
  }
  // The controller goes first, while the engine and defaults it was given still exist. The
  // relaunch test relies on this ending one run fully before the next begins.
  ~Run() { controller.reset(); }

  // Shows the window and waits until it is exposed, so that sizes and key presses are real. It
  // returns a reference and has nothing to return on failure, so it aborts through qFatal instead
  // of failing one test. Without a section the controller keeps its current one.
  QQuickWindow& shown(std::optional<SettingsSection> section = std::nullopt) {
    controller->show(section);
    QQuickWindow* window = controller->window();
    if (!window || !QTest::qWaitForWindowExposed(window)) qFatal("the settings window did not show");
    return *window;
  }

  FixedAppearanceSettings appearance;
  QQmlEngine engine;
  std::unique_ptr<UserDefaults> defaults;
  std::unique_ptr<SettingsWindowController> controller;
};

QQuickItem* sidebarOf(QQuickWindow& window) { return window.findChild<QQuickItem*>("settingsSidebar"); }

}  // namespace

// Each private slot is a test, run by qExec after initTestCase. The tests share only the temporary
// folder: each names its own defaults file, so a frame saved by one can't move another's window.
class SettingsWindowTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Tests close their only window and then go on using the application, which would otherwise be
    // told to quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(folder.isValid());
  }

  void firstShowOpensCentredOnGeneral() {
    Run run(file("centred.json"));
    QQuickWindow& window = run.shown();
    QCOMPARE(window.size(), QSize(800, 580));
    QCOMPARE(window.minimumSize(), QSize(680, 460));
    const QRect area = window.screen()->availableGeometry();
    // The expected frame is centred in the space panels leave free. In an area of 1280 by 1024 at
    // 0,0 it starts at 240,222. Comparing the centres of two QRects of the same size rounds both
    // the same way.
    QCOMPARE(window.geometry().center(), QRect(area.x() + (area.width() - 800) / 2,
                                                area.y() + (area.height() - 580) / 2, 800, 580).center());
    QCOMPARE(window.title(), QString("General"));
    QCOMPARE(run.controller->sidebarWidth(), 225.0);
  }

  void theTitleAndSectionFollowShowAndSelect() {
    Run run(file("sections.json"));
    QQuickWindow& window = run.shown();
    run.shown(SettingsSection::devices);
    QCOMPARE(window.title(), QString("iPhone & iPad"));
    run.shown();
    // No section keeps the one shown.
    QCOMPARE(run.controller->navigation().section(), SettingsSection::devices);

    window.close();
    run.controller->select(SettingsSection::agents);
    // Selecting shows nothing.
    QVERIFY(!window.isVisible());
    // The same window comes back.
    QCOMPARE(&run.shown(), &window);
    QCOMPARE(window.title(), QString("Agents"));
  }

  void onlyCtrlWCloses() {
    Run run(file("keys.json"));
    QQuickWindow& window = run.shown();
    for (const auto modifiers : {Qt::ControlModifier | Qt::ShiftModifier, Qt::ControlModifier | Qt::AltModifier,
                                 Qt::ControlModifier | Qt::MetaModifier, Qt::KeyboardModifiers(Qt::NoModifier)}) {
      // The event loop turns once after each press, so that a wrong close would have happened
      // before visibility is checked. Plain W is among the four.
      QTest::keyClick(&window, Qt::Key_W, modifiers);
      QCoreApplication::processEvents();
      QVERIFY2(window.isVisible(), qPrintable(QString("closed by modifiers %1").arg(modifiers.toInt())));
    }
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!window.isVisible());
    // Closing keeps the window.
    QCOMPARE(run.controller->window(), &window);
  }

  void showingAgainKeepsSizeAndSplit() {
    Run run(file("again.json"));
    QQuickWindow& window = run.shown(SettingsSection::icloud);
    // The window system answers a resize later, so the new size is waited for before the divider
    // is dragged. The width 250 lies within the sidebar's limits of 210 and 280 and is kept as it
    // is.
    window.resize(900, 640);
    QTRY_COMPARE(window.size(), QSize(900, 640));
    dragDivider(window, 250);
    QTRY_COMPARE(run.controller->sidebarWidth(), 250.0);
    window.close();
    QQuickWindow& again = run.shown();
    QCOMPARE(&again, &window);
    QCOMPARE(again.size(), QSize(900, 640));
    QCOMPARE(run.controller->sidebarWidth(), 250.0);
    QCOMPARE(again.title(), QString("iCloud"));
  }

  void theFrameAndSplitComeBackAfterARelaunch() {
    const auto defaults = file("relaunch.json");
    QRect frame;
    {
      // The inner scope ends the first run, controller and defaults included, before the second
      // reads the same file.
      Run first(defaults);
      QQuickWindow& window = first.shown();
      window.setGeometry(QRect(60, 50, 880, 620));
      QTRY_COMPARE(window.size(), QSize(880, 620));
      dragDivider(window, 260);
      QTRY_COMPARE(first.controller->sidebarWidth(), 260.0);
      // The frame is taken as the window reports it, not as it was asked for, since the window
      // system may place it elsewhere than 60,50.
      frame = window.geometry();
    }
    Run second(defaults);
    QQuickWindow& window = second.shown();
    QCOMPARE(window.geometry(), frame);
    QCOMPARE(second.controller->sidebarWidth(), 260.0);
  }

  void aSavedFrameOffEveryScreenIsCentredInstead() {
    const auto defaults = file("offscreen.json");
    // This defaults object lives for one statement: the numbers are in the file before the Run
    // opens it. They describe a frame at 90000,90000, beyond any screen, with a split wider than
    // the sidebar may be.
    UserDefaults::file(defaults, plainFiles())
        ->setNumbers(SettingsWindowController::autosaveName,
                     {{"x", 90000}, {"y", 90000}, {"width", 900}, {"height", 600}, {"split", 500}});
    Run run(defaults);
    QQuickWindow& window = run.shown();
    QVERIFY(window.screen()->availableGeometry().contains(window.geometry().center()));
    // A split beyond the sidebar's limit is held to it.
    QCOMPARE(run.controller->sidebarWidth(), 280.0);
  }

  void theSidebarStopsAtItsLimits() {
    Run run(file("limits.json"));
    QQuickWindow& window = run.shown();
    // Both drags aim past a limit: 100 ends at 210, and 400 ends at 280.
    dragDivider(window, 100);
    QTRY_COMPARE(run.controller->sidebarWidth(), 210.0);
    dragDivider(window, 400);
    QTRY_COMPARE(run.controller->sidebarWidth(), 280.0);
    const auto* content = window.findChild<QQuickItem*>("settingsContent");
    // With the sidebar at its widest in a window 800 wide, about 520 remains for the content.
    QVERIFY(content->width() >= 440);
  }

  void copyLeavesThePlainTextOnTheClipboard() {
    const QString xclip = QStandardPaths::findExecutable("xclip");
    if (xclip.isEmpty()) QSKIP("xclip is not installed");
    SettingsWindowController::copyToPasteboard("x");
    // The clipboard is served by this process: read it while the loop runs.
    QProcess reader;
    // QTRY_VERIFY keeps the event loop turning while xclip asks this process for the text.
    // Blocking in waitForFinished would leave that request unanswered. If xclip fails to start,
    // the state is NotRunning too and the empty output fails the comparison.
    reader.start(xclip, {"-o", "-selection", "clipboard"});
    QTRY_VERIFY(reader.state() == QProcess::NotRunning);
    QCOMPARE(reader.readAllStandardOutput(), QByteArray("x"));
    QProcess targets;
    // TARGETS lists the formats on offer, which reading the text alone would not show.
    targets.start(xclip, {"-o", "-selection", "clipboard", "-t", "TARGETS"});
    QTRY_VERIFY(targets.state() == QProcess::NotRunning);
    QVERIFY2(!targets.readAllStandardOutput().contains("text/html"), "only plain text");
  }

 private:
  std::filesystem::path file(const char* name) const { return std::filesystem::path(folder.path().toStdString()) / name; }

  // Drags the divider by its middle until the sidebar would be `x` wide.
  static void dragDivider(QQuickWindow& window, int width) {
    QQuickItem* sidebar = sidebarOf(window);
    const int y = static_cast<int>(window.height() / 2);
    // Press and release both lie 2 to the right of the sidebar's edge, so the pointer travels
    // exactly the change in width. From 225 to 250 it goes from 227 to 252.
    const QPoint from(static_cast<int>(sidebar->width()) + 2, y);
    const int x = width + 2;
    QTest::mousePress(&window, Qt::LeftButton, {}, from);
    for (int step = 1; step <= 8; ++step) {
      // Eight small moves instead of one jump, as a hand would drag. Multiplying before dividing
      // keeps the whole-number steps even and makes the last one land on x: for 227 to 252 the
      // first is 227 + 25 / 8 = 230 and the eighth 252.
      QTest::mouseMove(&window, QPoint(from.x() + (x - from.x()) * step / 8, y));
    }
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(x, y));
    QCoreApplication::processEvents();
  }

  // Deletes itself and the defaults files in it along with the test object.
  QTemporaryDir folder;
};

}  // namespace velmo

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  velmo::SettingsWindowTests test;
  return QTest::qExec(&test, argc, argv);
}
#include "SettingsWindowTests.moc"
