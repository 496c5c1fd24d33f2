// The tray panel's views drawn offscreen, light and dark: the repair tiles with their looks and
// buttons, and the clicks that carry a repair out.

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Qt/Panel/PanelViews.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/PanelRepair.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QQmlContext>
#include <QtTest/QTest>

#include <filesystem>
#include <memory>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::near;
using testing::PngStage;

QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

QObject* theme(PngStage& stage) { return stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme")); }

// A folder of fake desktop tools, each writing its arguments to <name>.ran.
struct FakeTools {
  void add(const std::string& name) {
    fs::create_directories(bin);
    const fs::path log = folder / (name + ".ran");
    testing::writeFile(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" +
                                       log.string() + ".tmp' '" + log.string() + "'\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  QString ran(const std::string& name) const {
    const fs::path log = folder / (name + ".ran");
    for (int i = 0; i < 500 && !fs::exists(log); ++i) QTest::qWait(10);
    return fs::exists(log) ? QString::fromStdString(testing::contents(log)) : QString();
  }
  Workspace workspace() const { return Workspace({{"PATH", bin.string()}}); }

  testing::TemporaryHome scratch;
  fs::path folder = scratch.path();
  fs::path bin = folder / "bin";
};

const PanelRepair::Connect codex{SetupAction::of(SetupAction::Kind::connectCodex), "codex"};

std::vector<PanelRepair> everyRepair(const fs::path& file) {
  return {PanelRepair::connect(codex), PanelRepair::showFile({"mcp:notes", file}), PanelRepair::restartHub(),
          PanelRepair::openAppleAccount(), PanelRepair::openNetworkSettings()};
}

}  // namespace

class PanelPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Critical tiles red with the octagon, the others orange with the triangle; no button for a
  // settings pane the desktop has no tool for, and never one for the cloud account.
  void repairTilesLookAndButtons() {
    PngStage stage("panel-repairs");
    for (const bool tool : {true, false}) {
      FakeTools tools;
      if (tool) tools.add("gnome-control-center");
      stage.engine().rootContext()->setContextProperty(
          "tiles", PanelViews::tiles(everyRepair("/home/ann/.notes/settings.json"), tools.workspace()));
      stage.show("PanelRepairList { width: 344; repairs: tiles; setup: null }");
      const auto shot = stage.shoot(tool ? "every-repair" : "every-repair-no-settings-tool");

      const auto texts = stage.findAll("repairText");
      const auto buttons = stage.findAll("repairButton");
      const auto symbols = stage.findAll("repairSymbol");
      QCOMPARE(texts.size(), 5);
      QCOMPARE(textOf(texts[1]), QString::fromUtf8("notes’s settings file can’t be read."));
      QCOMPARE(textOf(texts[3]),
               QString::fromUtf8("iCloud: no account signed in. Away from your Wi-Fi, your iPhone gets nothing."));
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
      for (int i = 0; i < 5; ++i) {
        const QQuickItem* button = buttons[i];
        QCOMPARE(button->isVisible(), !rows[i].button.isEmpty());
        if (button->isVisible()) {
          QCOMPARE(textOf(button), rows[i].button);
          QCOMPARE(button->isEnabled(), rows[i].enabled);
        }
        QCOMPARE(symbols[i]->property("name").toString(), rows[i].critical ? QString("exclamationmark.octagon.fill")
                                                                            : QString("exclamationmark.triangle.fill"));
        const QColor ink = theme(stage)->property(rows[i].critical ? "red" : "orange").value<QColor>();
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
    const auto busy = SetupModel::fixture({.phase = SetupPhase::ready, .busy = true});
    SetupFace busyFace(*busy);
    const auto idle = SetupModel::fixture({.phase = SetupPhase::ready});
    SetupFace idleFace(*idle);
    stage.engine().rootContext()->setContextProperty("tiles", PanelViews::tiles(everyRepair("/a"), tools.workspace()));

    stage.engine().rootContext()->setContextProperty("fixture", &busyFace);
    stage.show("PanelRepairList { width: 344; repairs: tiles; setup: fixture }");
    stage.shoot("busy");
    for (const QQuickItem* button : stage.findAll("repairButton")) QVERIFY(!button->isEnabled());

    stage.engine().rootContext()->setContextProperty("fixture", &idleFace);
    stage.show("PanelRepairList { width: 344; repairs: tiles; setup: fixture }");
    const auto buttons = stage.findAll("repairButton");
    QVERIFY(buttons[0]->isEnabled() && buttons[2]->isEnabled());
    stage.click(buttons[0]);
    QTRY_COMPARE(idleFace.confirming(), QString("connectCodex"));
  }

  // Show File hands the file to the file manager; with none on the session bus, its folder to
  // the opener. Network Settings starts the desktop's tool on its network pane.
  void showFileAndNetworkSettingsReachTheDesktop() {
    FakeTools tools;
    tools.add("xdg-open");
    tools.add("gnome-control-center");
    const fs::path file = tools.folder / "agent/settings.json";
    fs::create_directories(file.parent_path());
    testing::writeFile(file, "{");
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
    QCOMPARE(tools.ran("xdg-open"), QString::fromStdString(file.parent_path().string() + "\n"));
    stage.click(buttons[1]);
    QCOMPARE(tools.ran("gnome-control-center"), QString("network\n"));
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::PanelPngTests)
#include "PanelPngTests.moc"
