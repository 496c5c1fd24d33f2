// The whole tray panel drawn offscreen over fixture models, light and dark: what the middle
// holds by the state of the setup model, the hub, the agents and the bridge; the header's and
// footer's lines; the height on a small screen; what its buttons and its shortcut do; and its
// own window, as tall as its content before it first shows and kept inside the screen as it
// grows.

#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/Card.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoMacUI/Qt/Panel/PanelWindows.h"
#include "VelmoMacUI/Qt/Panel/ScreenHeightReader.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QDir>
#include <QQmlComponent>
#include <QQmlContext>
#include <QScreen>
#include <filesystem>
#include <list>
#include <memory>

namespace velmo {
namespace {

using testing::sampleRequest;

namespace fs = std::filesystem;
using testing::PngStage;
using Kind = VelmoRequest::Kind;

const Date fixedNow = Date(std::chrono::seconds(1'800'000'000));

QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

VelmoRequest request(std::string id, Kind kind, std::string title, std::string detail) {
  VelmoRequest r = sampleRequest({.id = std::move(id),
                                  .kind = kind,
                                  .cwd = "/home/ann/shop",
                                  .title = std::move(title),
                                  .detail = std::move(detail),
                                  .createdAt = fixedNow - std::chrono::seconds(30)});
  if (kind == Kind::permission) r.risk = CommandRisk(CommandRisk::Level::low, CommandRisk::Code::readOnly);
  if (kind == Kind::question) r.options = {"Yes", "No"};
  return r;
}

VelmoRequest notice(std::string id, std::string agent, std::string title, std::chrono::seconds ago) {
  return sampleRequest({.id = std::move(id),
                        .agent = std::move(agent),
                        .kind = Kind::notice,
                        .title = std::move(title),
                        .createdAt = fixedNow - ago,
                        .state = VelmoRequest::State::closed});
}

Pairing phone() { return {"k1", "Ann's iPhone", std::vector<std::uint8_t>(32, 7), fixedNow}; }

MacModel::Fixture online() {
  return {.hub = HubStatus::online,
          .bridge = BridgeStatus::synced(fixedNow),
          .agents = {.byAgent = {{"claude", AgentLink::connected}}},
          .pairings = {phone()},
          .macName = "ann-laptop",
          .version = "1.3",
          .build = "51"};
}

// Calls from the panel's closures, with whether the panel was still showing at each.
class Probe : public QObject {
  Q_OBJECT
 public:
  explicit Probe(QQuickWindow& window) : window_(window) {}
  Q_INVOKABLE void pair() { calls << QString("pair:") + (window_.isVisible() ? "open" : "closed"); }
  Q_INVOKABLE void quit() { calls << QString("quit:") + (window_.isVisible() ? "open" : "closed"); }
  Q_INVOKABLE void settings(const QString& section) {
    calls << QString("settings(%1):").arg(section) + (window_.isVisible() ? "open" : "closed");
  }
  QStringList calls;

 private:
  QQuickWindow& window_;
};

// A fixture model of the hub and, optionally, of setup, with their faces, shown in a panel.
struct Panel {
  Panel(PngStage& stage, MacModel::Fixture values, std::optional<SetupModel::Fixture> setupValues = std::nullopt,
        const QString& extra = "menuScreenHeight: 1000")
      : model(MacModel::fixture(std::move(values), {nullptr, [](auto task) { task(); }})),
        face(std::make_unique<ModelFace>(*model)),
        probe(stage.window()) {
    face->setNow(QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    if (setupValues) {
      setup = SetupModel::fixture(*setupValues);
      setupFace = std::make_unique<SetupFace>(*setup);
    }
    auto* context = stage.engine().rootContext();
    context->setContextProperty("panelModel", face.get());
    context->setContextProperty("panelSetup", setupFace.get());
    context->setContextProperty("probe", &probe);
    context->setContextProperty("fixedNow", face->now());
    stage.window().show();
    view = stage.show("MenuView { model: panelModel; setup: panelSetup; now: fixedNow; " + extra +
                          "\n pairDevice: function() { probe.pair() }\n quitApp: function() { probe.quit() }\n}",
                      MacSurface::opaque, 0);
  }

  std::unique_ptr<MacModel> model;
  std::unique_ptr<ModelFace> face;
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<SetupFace> setupFace;
  Probe probe;
  QQuickItem* view = nullptr;
};

// A QML window made in the stage's engine, hidden.
std::unique_ptr<QQuickWindow> makeWindow(PngStage& stage, const QString& qml, const QVariantMap& initial = {}) {
  QQmlComponent component(&stage.engine());
  component.setData(("import QtQuick\nimport Velmo.UI\n" + qml).toUtf8(), QUrl());
  std::unique_ptr<QObject> made(component.createWithInitialProperties(initial));
  if (!made) qWarning("%s", qPrintable(component.errorString()));
  auto* window = qobject_cast<QQuickWindow*>(made.get());
  if (window) made.release();
  return std::unique_ptr<QQuickWindow>(window);
}

double heightOf(QQuickWindow& window, const char* name) {
  const auto* item = window.findChild<QQuickItem*>(name);
  return item ? item->height() : -1;
}

bool shown(PngStage& stage, const char* name) {
  const QQuickItem* item = stage.find(name);
  return item && item->isVisible();
}

}  // namespace

class MenuViewPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Unfinished setup shows only its card between header and footer, and under it why Start
  // failed; an open confirmation comes first, with no card taking keys and no setup messages.
  void setupFillsTheMiddle() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.pending = {request("q1", Kind::question, "Which branch?", "Which branch should I use?"),
                      request("p1", Kind::permission, "Bash", "ls -la")};
    values.notices = {notice("n1", "claude", "Stop", std::chrono::seconds(5))};
    {
      panels.emplace_back(stage, values, SetupModel::Fixture{.phase = SetupPhase::needsSetup});
      stage.shoot("needs-setup");
      QVERIFY(shown(stage, "panelHeader") && shown(stage, "panelFooter"));
      QVERIFY(shown(stage, "setupCard"));
      for (const char* hidden : {"confirmationCard", "repairList", "setupMessages", "sections"}) {
        QVERIFY2(!shown(stage, hidden), hidden);
      }
    }
    {
      const std::string failed = MacL10n::setupFailed(MacL10n::commandSaid(
          "systemctl --user enable --now io.velmodassik.hub.service", 1, "Failed to connect to bus: No medium found"));
      panels.emplace_back(stage, values, SetupModel::Fixture{.phase = SetupPhase::needsSetup, .error = failed});
      stage.shoot("needs-setup-start-failed");
      QVERIFY(shown(stage, "setupCard") && shown(stage, "setupMessages"));
      QVERIFY(stage.find("setupCard")->y() < stage.find("setupMessages")->y());
      QVERIFY(!shown(stage, "sections"));
    }
    {
      panels.emplace_back(stage, values,
                          SetupModel::Fixture{.phase = SetupPhase::needsSetup,
                                              .confirming = SetupAction::with(SetupAction::Kind::connectAgent, "codex"),
                                              .error = "Couldn’t write the file."});
      stage.shoot("confirming");
      QVERIFY(shown(stage, "confirmationCard") && shown(stage, "sections"));
      QVERIFY(!shown(stage, "setupCard") && !shown(stage, "setupMessages"));
      QVERIFY(stage.find("confirmationCard")->y() < stage.find("sections")->y());
      for (const QQuickItem* hint : stage.findAll("keyHint")) QVERIFY(!hint->isVisible());
      for (const QQuickItem* card : stage.findAll("requestCard")) QVERIFY(!card->property("isKeyboardTarget").toBool());
    }
    {
      // Ready with an error: the messages stand above the pending tile.
      panels.emplace_back(stage, values,
                          SetupModel::Fixture{.phase = SetupPhase::ready, .error = "Couldn’t write the file."});
      QVERIFY(shown(stage, "setupMessages"));
      QVERIFY(stage.find("setupMessages")->y() < stage.find("sections")->y());
    }
  }

  // The hub stopped: the one repair is its restart, and the pending tile says why nothing shows.
  void hubOffline() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.hub = HubStatus::offline;
    values.bridge = BridgeStatus::failed("CKErrorDomain 9");
    values.agents = {};
    panels.emplace_back(stage, values,
                        SetupModel::Fixture{.phase = SetupPhase::ready, .agents = {{"codex", {.installed = true}}}});
    stage.shoot("hub-offline");
    QCOMPARE(textOf(stage.find("hubLine")), QString("Hub stopped"));
    QCOMPARE(testing::enumKey<Card::Dot>(stage.find("hubLine")->property("dot")), QString("critical"));
    const auto tiles = stage.findAll("repairText");
    QCOMPARE(tiles.size(), 1);
    QCOMPARE(textOf(tiles[0]), QString("Velmo Dassik is stopped: your iPhone gets nothing until it runs again."));
    QCOMPARE(textOf(stage.find("repairButton")), QString("Restart"));
    QVERIFY(stage.find("repairButton")->isEnabled());
    QVERIFY(!stage.find("pendingTitle")->findChild<QQuickItem*>("countPill")->isVisible());
    QCOMPARE(textOf(stage.find("emptyText")), QString("Requests will show up as soon as the hub is running again."));
  }

  // Online without a connected agent or a pairing, a bridge without an account, an update on
  // its way.
  void onlineWithoutAgentOrPhone() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.agents = {};
    values.pairings = {};
    values.bridge = BridgeStatus::failed("CKErrorDomain 9");
    values.incomingUpdate = "1.4 (52)";
    panels.emplace_back(stage, values, SetupModel::Fixture{.phase = SetupPhase::ready});
    stage.shoot("no-agent-no-phone");
    QCOMPARE(
        textOf(stage.find("emptyText")),
        QString("No agent is connected yet. Connect one in Settings > Agents and its requests will show up here."));
    QCOMPARE(textOf(stage.find("devicesLine")), QString("0 devices paired"));
    QCOMPARE(testing::enumKey<Card::Dot>(stage.find("devicesLine")->property("dot")), QString("neutral"));
    QVERIFY(shown(stage, "pairButton"));
    QCOMPARE(textOf(stage.find("pairButton")), QString::fromUtf8("Pair…"));
    // Claude Code is there to connect; the cloud's tile has no button.
    const auto tiles = stage.findAll("repairText");
    const auto buttons = stage.findAll("repairButton");
    const auto symbols = stage.findAll("repairSymbol");
    QCOMPARE(tiles.size(), 2);
    QCOMPARE(textOf(tiles[0]), QString("No agent is connected: nothing can reach your iPhone yet."));
    QCOMPARE(textOf(buttons[0]), QString::fromUtf8("Connect Claude Code…"));
    QCOMPARE(
        textOf(tiles[1]),
        QString("iCloud: signed out. Run velmo cloud sign-in in a terminal; until then, away from your Wi-Fi, your "
                "iPhone gets nothing."));
    QVERIFY(!buttons[1]->isVisible());
    QCOMPARE(symbols[1]->property("name").toString(), QString("exclamationmark.triangle.fill"));
    QCOMPARE(testing::enumKey<Card::Dot>(stage.find("bridgeLine")->property("dot")), QString("warning"));
    QCOMPARE(textOf(stage.find("bridgeLine")), QString::fromUtf8("iCloud: signed out · run velmo cloud sign-in"));
    QCOMPARE(textOf(stage.find("updateLine")), QString("Update 1.4 (52) will install shortly"));
  }

  // No network: the button only where the desktop has a tool that opens the network pane.
  void networkSettingsOnlyWithATool() {
    for (const bool tool : {true, false}) {
      testing::TemporaryHome scratch;
      const fs::path bin = scratch.path() / "bin";
      fs::create_directories(bin);
      if (tool) {
        testing::writeFile(bin / "gnome-control-center", "#!/bin/sh\n");
        fs::permissions(bin / "gnome-control-center", fs::perms::owner_all);
      }
      const testing::ScopedEnvironment path{{"PATH", bin.c_str()}};
      std::list<Panel> panels;  // outlive the stage that shows them
      PngStage stage("menu-panel");
      auto values = online();
      values.bridge = BridgeStatus::failed("CKErrorDomain 4");
      panels.emplace_back(stage, values);
      if (tool) stage.shoot("no-network");
      QCOMPARE(textOf(stage.find("repairText")),
               QString::fromUtf8("iCloud can’t be reached: this computer has no network."));
      QCOMPARE(shown(stage, "repairButton"), tool);
      if (tool) QCOMPARE(textOf(stage.find("repairButton")), QString::fromUtf8("Open Network Settings…"));
    }
  }

  // Three pending, the second the first permission request: the count 3, the key hint on that
  // card alone; the recent rows with their ages.
  void threePendingAndRecent() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.pending = {request("q1", Kind::question, "Which branch?", "Which branch should I use?"),
                      request("p1", Kind::permission, "Bash", "ls -la"),
                      request("p2", Kind::permission, "Bash", "git status")};
    values.notices = {notice("n1", "claude", "Stop", std::chrono::seconds(59)),
                      notice("n2", "mcp:notes", "Notification", std::chrono::minutes(61))};
    panels.emplace_back(stage, values, std::nullopt, "menuScreenHeight: 2000");
    stage.shoot("three-pending");
    QVERIFY(stage.find("pendingTitle")->findChild<QQuickItem*>("countPill")->isVisible());
    QCOMPARE(stage.find("pendingTitle")->property("count").toInt(), 3);
    QVERIFY(!shown(stage, "emptyText"));
    const auto cards = stage.findAll("requestCard");
    QCOMPARE(cards.size(), 3);
    std::vector<bool> targets;
    for (const QQuickItem* card : cards) targets.push_back(card->property("isKeyboardTarget").toBool());
    QCOMPARE(targets, (std::vector<bool>{false, true, false}));
    const auto hints = stage.findAll("keyHint");
    QCOMPARE(hints.size(), 3);
    QVERIFY(!hints[0]->isVisible() && hints[1]->isVisible() && !hints[2]->isVisible());
    std::vector<QString> lines, ages;
    for (const QQuickItem* line : stage.findAll("recentLine")) lines.push_back(textOf(line));
    for (const QQuickItem* age : stage.findAll("recentAge")) ages.push_back(textOf(age));
    QCOMPARE(lines, (std::vector<QString>{QString::fromUtf8("Claude Code · Stop"),
                                          QString::fromUtf8("notes · Notification")}));
    QCOMPARE(ages, (std::vector<QString>{"just now", "1 h ago"}));
    // One pairing: no Pair…
    QCOMPARE(textOf(stage.find("devicesLine")), QString("1 devices paired"));
    QVERIFY(stage.find("devicesLine")->property("healthy").toBool());
    QVERIFY(!shown(stage, "pairButton"));
    // Without repairs or setup model: none of their tiles.
    QVERIFY(!shown(stage, "repairList") && !shown(stage, "setupCard") && !shown(stage, "confirmationCard"));
  }

  // On a 300-point screen the panel is 320 high, the middle scrolls, header and footer stay whole.
  void smallScreenScrolls() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.pending = {request("p1", Kind::permission, "Bash", "ls -la"),
                      request("p2", Kind::permission, "Bash", "git status")};
    Panel& panel = panels.emplace_back(stage, values, std::nullopt, "menuScreenHeight: 300");
    stage.shoot("small-screen");
    QCOMPARE(panel.view->height(), 320.0);
    const QQuickItem* middle = stage.find("panelMiddle");
    QVERIFY(middle->property("contentHeight").toDouble() > middle->height());
    QCOMPARE(stage.find("panelHeader")->height(), stage.find("panelHeader")->implicitHeight());
    QCOMPARE(stage.find("panelFooter")->height(), stage.find("panelFooter")->implicitHeight());
    QVERIFY(stage.find("panelScrollBar")->isVisible());
    // A fixed height: nothing watches the screen.
    QVERIFY(!panel.view->findChild<ScreenHeightReader*>());
  }

  // Pair… closes the panel, then pairs on the next turn; Quit quits with the panel still open;
  // Ctrl+, opens Settings at its default section, only where the app gives Settings.
  void actions() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    auto values = online();
    values.pairings = {};
    {
      Panel& panel = panels.emplace_back(stage, values);
      QTest::mouseClick(&stage.window(), Qt::LeftButton, {},
                        stage.find("pairButton")->mapToScene(QPointF(10, 8)).toPoint());
      QVERIFY(!stage.window().isVisible());
      QTRY_COMPARE(panel.probe.calls, QStringList{"pair:closed"});
    }
    {
      Panel& panel = panels.emplace_back(stage, values);
      stage.click(stage.find("quitButton"));
      QCOMPARE(panel.probe.calls, QStringList{"quit:open"});
      QVERIFY(!shown(stage, "settingsButton"));
      QTest::keyClick(&stage.window(), Qt::Key_Comma, Qt::ControlModifier);
      QTest::qWait(20);
      QCOMPARE(panel.probe.calls, QStringList{"quit:open"});
      QVERIFY(stage.window().isVisible());
    }
    {
      Panel& panel =
          panels.emplace_back(stage, values, std::nullopt,
                              "menuScreenHeight: 1000; showSettings: function(section) { probe.settings(section) }");
      stage.shoot("with-settings");
      QVERIFY(shown(stage, "settingsButton"));
      stage.window().requestActivate();
      QTRY_VERIFY(stage.window().isActive());
      QTest::keyClick(&stage.window(), Qt::Key_Comma, Qt::ControlModifier);
      QTRY_COMPARE(panel.probe.calls, QStringList{"settings():closed"});
    }
  }

  // Made hidden, the panel's own window is already as tall as its header, middle and footer;
  // opened, it is laid out before it shows and keeps that height once drawn. Qt Quick polishes
  // no hidden window, nor one with no height.
  void trayPanelIsAsTallAsItsContentBeforeItFirstShows() {
    struct Case {
      const char* name;
      bool setupDone;
      std::vector<VelmoRequest> pending;
      // Asked while the panel is hidden: a confirmation, which takes the middle's first place.
      bool confirmationWhileHidden;
    };
    const Case cases[] = {
        {"setup-card", false, {}, false},
        {"two-cards",
         true,
         {request("p1", Kind::permission, "Bash", "ls -la"),
          request("q1", Kind::question, "Which branch?", "Which one?")},
         false},
        {"asked-while-hidden", true, {request("p1", Kind::permission, "Bash", "ls -la")}, true},
    };
    PngStage stage("tray-panel");
    for (const Case& c : cases) {
      // What the refresh of each opening reads again stays as it was: no pairing, no agent but
      // Codex's folder, the login services as the case says.
      testing::TemporaryHome home;
      fs::create_directories(home.path() / ".codex");
      auto values = online();
      values.pairings = {};
      values.agents = {};
      values.pending = c.pending;
      const auto model = MacModel::fixture(values, {nullptr, [](auto task) { task(); }});
      ModelFace face(*model);
      SetupDependencies dependencies = SetupDependencies::live(
          home.path() / "no-bundle", {{"HOME", home.path().string()}, {"PATH", (home.path() / "no-tools").string()}});
      dependencies.services =
          std::make_shared<FixedLoginServices>(c.setupDone ? ServiceStatus::enabled : ServiceStatus::notRegistered);
      SetupModel setup(std::move(dependencies), SetupModel::Executors::inlined());
      setup.refresh();
      SetupFace setupFace(setup);
      const auto panel = makeWindow(
          stage, "TrayPanel {}", {{"model", QVariant::fromValue(&face)}, {"setup", QVariant::fromValue(&setupFace)}});
      QVERIFY(panel);
      QCoreApplication::processEvents();
      QVERIFY(!panel->isVisible());
      const double content =
          heightOf(*panel, "panelHeader") + heightOf(*panel, "panelMiddle") + heightOf(*panel, "panelFooter");
      QVERIFY2(panel->height() > 200, c.name);
      QCOMPARE(panel->height(), qCeil(content));
      if (c.confirmationWhileHidden) {
        for (const SettingsAgent& row : setup.settingsAgents()) {
          if (row.agent == "codex" && row.connect) setup.ask(*row.connect);
        }
        QVERIFY(setup.confirming().has_value());
        QCoreApplication::processEvents();
      }
      PanelWindows::open(*panel, QPoint(400, 30));
      const int opened = panel->height();
      QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
      QDir().mkpath(PngStage::folder() + "/tray-panel");
      panel->grabWindow().save(PngStage::folder() + "/tray-panel/" + c.name +
                               QStringLiteral("@%1x.png").arg(stage.scale()));
      QVERIFY2(panel->height() == opened,
               qPrintable(QString("%1: opened at %2, drawn at %3").arg(c.name).arg(opened).arg(panel->height())));
    }
  }

  // Opened below its anchor, a panel that grows past the bottom of the usable area is placed
  // again inside it, and back below its anchor once it is short again.
  void aGrowingPanelIsPlacedAgainInsideTheScreen() {
    PngStage stage("tray-panel");
    const auto panel = makeWindow(
        stage, "Window { objectName: \"MenuBarExtra\"; width: 360; property int grown: 200; height: grown }");
    QVERIFY(panel);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint anchor(area.right() - 100, area.top() + 30);
    PanelWindows::open(*panel, anchor);
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
    QCOMPARE(panel->position(), QPoint(area.right() + 1 - 360, anchor.y() + 4));
    panel->setProperty("grown", area.height() - 10);
    QTRY_COMPARE(panel->y(), area.bottom() + 1 - (area.height() - 10));
    QCOMPARE(panel->x(), area.right() + 1 - 360);
    panel->setProperty("grown", 300);
    QTRY_COMPARE(panel->y(), anchor.y() + 4);
  }

  // A measured height replaces the stored one only when more than half a point off; without a
  // fixed height the panel watches its screen.
  void screenHeightNotes() {
    std::list<Panel> panels;  // outlive the stage that shows them
    PngStage stage("menu-panel");
    Panel& panel = panels.emplace_back(stage, online(), std::nullopt, "screenHeight: 800");
    QVERIFY(panel.view->findChild<ScreenHeightReader*>());
    const auto note = [&](double height) {
      QMetaObject::invokeMethod(panel.view, "noteScreenHeight", Q_ARG(QVariant, height));
      return panel.view->property("screenHeight").toDouble();
    };
    // Whatever the reader measured first is replaced by these.
    panel.view->setProperty("screenHeight", 800.0);
    QCOMPARE(note(800.4), 800.0);
    QCOMPARE(note(799.5), 800.0);
    QCOMPARE(note(800.6), 800.6);
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::MenuViewPngTests)
#include "MenuViewPngTests.moc"
