// The tray panel's views drawn offscreen, light and dark: the repair tiles with their looks and
// buttons, and the clicks that carry a repair out.

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Qt/Kit/Card.h"
#include "VelmoMacUI/Qt/Panel/PanelViews.h"
#include "VelmoMacUI/Qt/Panel/PanelWindows.h"
#include "VelmoMacUI/Qt/Panel/ScreenHeightReader.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/PanelRepair.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/Support/FakeTools.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QQmlComponent>
#include <QQmlContext>
#include <QScreen>
#include <QSignalSpy>
#include <filesystem>
#include <memory>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::near;
using testing::PngStage;

// A null item gives an empty string, so a missing item shows up as a failed comparison with its
// expected text and not as a crash.
QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// The theme is the singleton of the stage's own engine, the one its scenes are drawn with. Colours
// are read from it at the moment of the call, so the tests keep no copy of the palette.
QObject* theme(PngStage& stage) {
  return stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
}

struct FakeTools : testing::FakeTools {
  // The wait keeps Qt's event loop running, so whatever a click has queued can still happen. After
  // 5 s without a run the result is empty, which no caller here expects.
  QString waitedFor(const std::string& name) const {
    if (!QTest::qWaitFor([&] { return hasRun(name); }, 5000)) return QString();
    return QString::fromStdString(ran(name));
  }
  // The environment holds PATH and nothing else, so which tools a workspace finds depends on what
  // the test has added to the fakes' folder and not on the machine.
  Workspace workspace() const { return Workspace({{"PATH", bin.string()}}); }
};

const PanelRepair::Connect codex{SetupAction::with(SetupAction::Kind::connectAgent, "codex"), "codex"};

// The tests pick tiles by their index in this list: 0 connects, 1 shows the file, 2 restarts, 3 is
// the cloud account and 4 the network settings. A change of order here must be carried into the
// row table and the button indexes below.
std::vector<PanelRepair> everyRepair(const fs::path& file) {
  return {PanelRepair::connect(codex), PanelRepair::showFile({"mcp:notes", file}), PanelRepair::restartHub(),
          PanelRepair::openAppleAccount(), PanelRepair::openNetworkSettings()};
}

}  // namespace

// Qt Test runs each private slot as a test with its own stage. The repair tests follow one path: a
// list of repairs goes through PanelViews::tiles() together with a workspace, the result becomes
// the context property "tiles", and PanelRepairList draws it. The checks then find the drawn parts
// by object name.
class PanelPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Critical tiles red with the octagon, the others orange with the triangle; no button for a
  // settings pane the desktop has no tool for, and never one for the cloud account.
  void repairTilesLookAndButtons() {
    PngStage stage("panel-repairs");
    // The second round leaves the settings tool out. Between the rounds just the last row differs,
    // where the label turns empty and the button must be hidden.
    for (const bool tool : {true, false}) {
      FakeTools tools;
      if (tool) tools.add("gnome-control-center");
      // The property is set before show(), since the QML text looks up the name "tiles" when the
      // scene is made.
      stage.engine().rootContext()->setContextProperty(
          "tiles", PanelViews::tiles(everyRepair("/home/ann/.notes/settings.json"), tools.workspace()));
      // With no setup model the two repairs that need one, Connect and Restart, are drawn with
      // disabled buttons. Show File goes to the desktop and stays enabled.
      stage.show("PanelRepairList { width: 344; repairs: tiles; setup: null }");
      const auto shot = stage.shoot(tool ? "every-repair" : "every-repair-no-settings-tool");

      // The three lists are read in parallel, entry i of each belonging to repair i. This works
      // because a tile without a button still holds the button item, only hidden, so the later
      // indexes do not shift.
      const auto texts = stage.findAll("repairText");
      const auto buttons = stage.findAll("repairButton");
      const auto symbols = stage.findAll("repairSymbol");
      QCOMPARE(texts.size(), 5);
      // The agent was given as "mcp:notes"; the sentence names it without the prefix.
      QCOMPARE(textOf(texts[1]), QString::fromUtf8("notes’s settings file can’t be read."));
      QCOMPARE(textOf(texts[3]),
               QString::fromUtf8(
                   "iCloud: signed out. Run velmo cloud sign-in in a terminal; until then, away from your Wi-Fi, "
                   "your iPhone gets nothing."));
      struct Row {
        QString button;  // empty: none shown
        bool critical;
        bool enabled;  // without a setup model
      };
      const Row rows[] = {
          {QString::fromUtf8("Connect Codex…"), true, false},
          {"Show File", false, true},
          {"Restart", true, false},
          {"", false, true},
          {tool ? QString::fromUtf8("Open Network Settings…") : QString(), false, true},
      };
      // Label and enabled state are compared only for a visible button. For the cloud account, and
      // for the network row without its tool, the enabled value in the table is therefore not
      // used.
      for (int i = 0; i < 5; ++i) {
        const QQuickItem* button = buttons[i];
        QCOMPARE(button->isVisible(), !rows[i].button.isEmpty());
        if (button->isVisible()) {
          QCOMPARE(textOf(button), rows[i].button);
          QCOMPARE(button->isEnabled(), rows[i].enabled);
        }
        QCOMPARE(symbols[i]->property("name").toString(),
                 rows[i].critical ? QString("exclamationmark.octagon.fill") : QString("exclamationmark.triangle.fill"));
        const QColor ink = theme(stage)->property(rows[i].critical ? "red" : "orange").value<QColor>();
        // One point of the symbol, in the symbol's own coordinates, tells red from orange in the
        // dark picture. The tolerance of 24 allows a drawn pixel that is not exactly the theme's
        // colour.
        QVERIFY(near(stage.pixel(shot.dark, symbols[i], QPointF(3.5, 9)), ink, 24));
      }
    }
  }

  // With a setup model every button waits while it is busy; idle, Connect only asks for the
  // change to be confirmed.
  void repairButtonsFollowTheSetupModel() {
    PngStage stage("panel-repairs");
    FakeTools tools;
    tools.add("gnome-control-center");
    // Each model is declared before the face built over it, so it is destroyed after that face.
    const auto busy = SetupModel::fixture({.phase = SetupPhase::ready, .busy = true});
    SetupFace busyFace(*busy);
    const auto idle = SetupModel::fixture({.phase = SetupPhase::ready});
    SetupFace idleFace(*idle);
    stage.engine().rootContext()->setContextProperty("tiles", PanelViews::tiles(everyRepair("/a"), tools.workspace()));

    stage.engine().rootContext()->setContextProperty("fixture", &busyFace);
    stage.show("PanelRepairList { width: 344; repairs: tiles; setup: fixture }");
    stage.shoot("busy");
    // This covers Show File and Network Settings too, although neither needs a setup model to be
    // enabled: a busy model holds them back as well.
    for (const QQuickItem* button : stage.findAll("repairButton")) QVERIFY(!button->isEnabled());

    stage.engine().rootContext()->setContextProperty("fixture", &idleFace);
    stage.show("PanelRepairList { width: 344; repairs: tiles; setup: fixture }");
    // The buttons are looked up again because the second show() has put a new scene in place of
    // the busy one. Indexes 0 and 2 are the two that were disabled without a model.
    const auto buttons = stage.findAll("repairButton");
    QVERIFY(buttons[0]->isEnabled() && buttons[2]->isEnabled());
    stage.click(buttons[0]);
    // The waiting confirmation is named after the action and its agent together: connectAgent with
    // "codex" gives "connectCodex".
    QTRY_COMPARE(idleFace.confirming(), QString("connectCodex"));
  }

  // Show File hands the file to the file manager; with none on the session bus, its folder to
  // the opener. Network Settings starts the desktop's tool on its network pane.
  void showFileAndNetworkSettingsReachTheDesktop() {
    FakeTools tools;
    tools.add("xdg-open");
    tools.add("gnome-control-center");
    // The file lies one folder below the tools' own folder, so the path handed to the opener can
    // be told from tools.folder itself.
    const fs::path file = tools.folder / "agent/settings.json";
    fs::create_directories(file.parent_path());
    testing::writeFile(file, "{");
    // The process's own PATH is replaced as well as the workspace's, so a lookup through either
    // ends at the fakes. The bus address leads nowhere, which makes the file manager unreachable
    // and brings the fallback to the opener into play. The object must live until both clicks have
    // been checked.
    const testing::ScopedEnvironment environment{{"PATH", tools.bin.c_str()},
                                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"},
                                                 {"VELMO_NO_OPEN", nullptr}};
    PngStage stage("panel-repairs");
    stage.engine().rootContext()->setContextProperty(
        "tiles", PanelViews::tiles({PanelRepair::showFile({"claude", file}), PanelRepair::openNetworkSettings()},
                                   tools.workspace()));
    stage.show("PanelRepairList { width: 344; repairs: tiles; setup: null }");
    const auto buttons = stage.findAll("repairButton");
    stage.click(buttons[0]);
    // The fake records its arguments one to a line. The expected text is thus exactly one
    // argument, the parent folder, and not the file.
    QCOMPARE(tools.waitedFor("xdg-open"), QString::fromStdString(file.parent_path().string() + "\n"));
    stage.click(buttons[1]);
    QCOMPARE(tools.waitedFor("gnome-control-center"), QString("network\n"));
  }

  // The header, pending, recent and footer tiles on their own: their lines by the values given.
  void tilesReadTheirValues() {
    PngStage stage("panel-tiles");
    // Ages are counted from this fixed instant, which the scene receives as "now", so the expected
    // texts do not change with the clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    stage.engine().rootContext()->setContextProperty("fixedNow", now);
    stage.engine().rootContext()->setContextProperty(
        "fixedNotices",
        QVariantList{
            // The three ages fall into different units: 59 s is still under a minute and reads
            // "just now", 61 minutes are cut down to "1 h ago", and two days read "2 d ago". The
            // agents differ too: a known one gets its display name, "mcp:notes" loses its prefix,
            // and an unknown one is shown as given.
            QVariantMap{{"id", "n1"}, {"agent", "claude"}, {"title", "Stop"}, {"createdAt", now.addSecs(-59)}},
            QVariantMap{{"id", "n2"}, {"agent", "mcp:notes"}, {"title", "Saved"}, {"createdAt", now.addSecs(-61 * 60)}},
            QVariantMap{{"id", "n3"}, {"agent", "mystery"}, {"title", "Done"}, {"createdAt", now.addDays(-2)}}});
    // The scene holds two pending tiles, first an empty one without a message, then one with three
    // requests and a message. The checks below reach them as index 0 and 1.
    stage.show(
        "Column { width: 360; spacing: 0\n"
        " PanelHeader { width: 360; hub: ModelFace.Hub.offline; macName: \"ann-laptop\"; pairings: 0; bridgeText: "
        "\"iCloud: waiting\" }\n"
        " Item { width: 360; height: childrenRect.height + 8\n"
        "  Column { x: 8; width: 344; spacing: 8\n"
        "   PendingTile { width: 344; count: 0; emptyText: \"Requests will show up as soon as the hub is running "
        "again.\" }\n"
        "   PendingTile { objectName: \"three\"; width: 344; count: 3; message: \"The answer was not sent.\" }\n"
        "   RecentTile { width: 344; notices: fixedNotices; now: fixedNow } } }\n"
        " PanelFooter { width: 360; versionLine: \"1.3 (51)\"; incomingUpdate: \"1.4 (52)\"; hasSettings: true } }");
    stage.shoot("tiles");
    QCOMPARE(textOf(stage.find("hubLine")), QString("Hub stopped"));
    // The dot is an enum value inside a QVariant; turning it into its key name lets a failure
    // print a word and not a number.
    QCOMPARE(testing::enumKey<Card::Dot>(stage.find("hubLine")->property("dot")), QString("critical"));
    QCOMPARE(textOf(stage.find("devicesLine")), QString("0 devices paired"));
    QVERIFY(stage.find("pairButton")->isVisible());
    QCOMPARE(textOf(stage.find("pairButton")), QString::fromUtf8("Pair…"));
    // Both tiles own a count pill, an empty text and a message, and differ only in which of these
    // are visible. That is why the checks ask for visibility and not for the items' existence.
    const auto titles = stage.findAll("pendingTitle");
    QVERIFY(!titles[0]->findChild<QQuickItem*>("countPill")->isVisible());
    QVERIFY(titles[1]->findChild<QQuickItem*>("countPill")->isVisible());
    QVERIFY(stage.findAll("emptyText")[0]->isVisible());
    QVERIFY(!stage.findAll("emptyText")[1]->isVisible());
    QVERIFY(!stage.findAll("pendingMessage")[0]->isVisible());
    QVERIFY(stage.findAll("pendingMessage")[1]->isVisible());
    std::vector<QString> lines, ages;
    for (const QQuickItem* line : stage.findAll("recentLine")) lines.push_back(textOf(line));
    for (const QQuickItem* age : stage.findAll("recentAge")) ages.push_back(textOf(age));
    // Comparing whole vectors checks the number and the order of the notices along with their
    // texts.
    QCOMPARE(lines, (std::vector<QString>{QString::fromUtf8("Claude Code · Stop"), QString::fromUtf8("notes · Saved"),
                                          QString::fromUtf8("mystery · Done")}));
    QCOMPARE(ages, (std::vector<QString>{"just now", "1 h ago", "2 d ago"}));
    QCOMPARE(textOf(stage.find("updateLine")), QString("Update 1.4 (52) will install shortly"));
    QVERIFY(stage.find("settingsButton")->isVisible());
  }

  // The stack gives header and footer their heights and the middle what is left, at least 120,
  // and tells its own height; anything but three children lies at the top with no height.
  void panelStackSizesTheMiddle() {
    PngStage stage("panel-stack");
    struct Case {
      int header, content, footer, maxHeight;
      double middle;
    };
    // The middle gets its own height or the rest, whichever is smaller, but never less than 120.
    // First case: 976 − 60 − 50 = 866, less than the 2000 wanted. Second: the 90 wanted fits into
    // 866. Third: 320 − 150 − 100 = 70 is raised to 120, so the stack becomes 370 high and goes
    // past its maximum.
    const Case cases[] = {{60, 2000, 50, 976, 866}, {60, 90, 50, 976, 90}, {150, 500, 100, 320, 120}};
    for (const Case& c : cases) {
      QQuickItem* stack = stage.show(QString("PanelStack { maxHeight: %1\n"
                                             " Rectangle { objectName: \"a\"; color: \"red\"; implicitHeight: %2 }\n"
                                             " Rectangle { objectName: \"b\"; color: \"green\"; implicitHeight: %3 }\n"
                                             " Rectangle { objectName: \"c\"; color: \"blue\"; implicitHeight: %4 } }")
                                         .arg(c.maxHeight)
                                         .arg(c.header)
                                         .arg(c.content)
                                         .arg(c.footer));
      // The layout may settle only after the loop has turned, hence the retrying comparison. It
      // comes first, so the heights and positions after it can be read directly.
      QTRY_COMPARE(stack->implicitHeight(), c.header + c.middle + c.footer);
      QCOMPARE(stack->implicitWidth(), 360.0);
      QCOMPARE(stage.find("b")->height(), c.middle);
      QCOMPARE(stage.find("b")->y(), double(c.header));
      QCOMPARE(stage.find("c")->y(), c.header + c.middle);
      QCOMPARE(stage.find("c")->width(), 360.0);
    }
    QQuickItem* stack = stage.show(
        "PanelStack { maxHeight: 976\n"
        " Rectangle { objectName: \"a\"; implicitHeight: 60 }\n"
        " Rectangle { objectName: \"b\"; implicitHeight: 90 } }");
    // The turn gives a layout the chance to happen. Without it the zeros below could pass merely
    // because nothing had been laid out yet.
    QTest::qWait(0);
    QCOMPARE(stack->implicitHeight(), 0.0);
    QCOMPARE(stage.find("b")->height(), 0.0);
    QCOMPARE(stage.find("b")->y(), 0.0);
  }

  // The reader tells the usable height of its screen one turn after it reads it: once it is in
  // a window, and again each time the window becomes active.
  void screenHeightReaderTellsOnTheNextTurn() {
    PngStage stage("panel-stack");
    stage.show("Item {}");
    ScreenHeightReader reader;
    // The spy is in place before the reader enters the window, so the first signal cannot be
    // missed.
    QSignalSpy measured(&reader, &ScreenHeightReader::measured);
    reader.setParentItem(stage.window().contentItem());
    // Still zero right after the parent is set: the signal must not be sent from inside
    // setParentItem().
    QCOMPARE(measured.count(), 0);
    QTRY_COMPARE(measured.count(), 1);
    QCOMPARE(measured.at(0).at(0).toDouble(), double(stage.window().screen()->availableGeometry().height()));

    // A window that is already active cannot become active again. A second window takes the
    // activation first, and the test waits for that before giving it back.
    QQuickWindow other;
    other.show();
    other.requestActivate();
    QTRY_VERIFY(!stage.window().isActive());
    stage.window().requestActivate();
    QTRY_COMPARE(measured.count(), 2);

    // Out of its window it watches nothing.
    reader.setParentItem(nullptr);
    other.requestActivate();
    QTRY_VERIFY(other.isActive());
    stage.window().requestActivate();
    QTRY_VERIFY(stage.window().isActive());
    // A signal sent by mistake would come a turn later, so the loop runs for a while before the
    // count is compared. It must still be the 2 from before the reader left the window.
    QTest::qWait(20);
    QCOMPARE(measured.count(), 2);
  }

  // Closing the panel hides only the panel's window; bringing a window to the front closes the
  // panel first.
  void panelWindowsHideOnlyThePanel() {
    QQuickWindow panel;
    // closeMenuBarPanel() is given no window and has to pick the panel by itself; the object name
    // is what marks it apart from the settings window.
    panel.setObjectName(PanelWindows::panelName);
    QQuickWindow settings;
    settings.setObjectName("settings");
    panel.show();
    settings.show();
    PanelWindows::closeMenuBarPanel();
    QVERIFY(!panel.isVisible());
    QVERIFY(settings.isVisible());

    // The starting state is turned round, settings hidden and panel shown, so bringToFront() has
    // to change both windows for the checks to pass.
    settings.hide();
    panel.show();
    PanelWindows::bringToFront(&settings);
    QVERIFY(!panel.isVisible());
    QVERIFY(settings.isVisible());
  }
};

}  // namespace velmo

// The test class is declared in a source file, so the code moc generates for it is included below;
// without that the class's meta-object would be undefined at link time.
VELMO_PNG_MAIN(velmo::PanelPngTests)
#include "PanelPngTests.moc"
