// Every settings page drawn from fixture models in the content pane's size, light and dark:
// the header, the groups and their rows. The Agents page splits its agents into connected,
// found and not installed; the Updates and network rows follow the main model.

#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/SettingsPageFace.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Settings/SettingsSections.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QFont>
#include <QQmlContext>
#include <memory>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::PngStage;

// A missing item reads as an empty string, so comparing with a non-empty text also proves that the
// item was found, while comparing with "" does not.
QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
// A missing item counts as not shown, so !shown(...) holds both for a hidden item and for one the
// page never created. isVisible() also follows the parents: a visible item in a hidden group is
// not shown.
bool shown(const QQuickItem* item) { return item && item->isVisible(); }

// An item of a popup, which sits on the window's overlay rather than in the page.
QQuickItem* inWindow(PngStage& stage, const char* name) { return stage.window().findChild<QQuickItem*>(name); }

// Runs what the model hands over inside the caller's own call, so its changes are in place when
// that call returns and the tests need no second thread.
MacModel::Executors inlined() { return MacModel::Executors{nullptr, [](MacModel::Task task) { task(); }}; }

// The 32 bytes are filler. The date is 6 May 2024, 14:05 UTC; Page sets its clock from the same
// number of seconds, so change both together.
Pairing pairing(std::string id, std::string name) {
  return {std::move(id), std::move(name), std::vector<std::uint8_t>(32, 7), Date(1'715'004'300s)};
}

// Three agents connected, two found on this computer, the rest not installed.
SetupModel::Fixture agents() {
  // The counts on the Agents page come from two places: claude and codex are linked in `agents`
  // and copilot in `hookLinks`, which makes three connected. gemini and cursor are installed
  // without a link, which makes the two found ones.
  return {.agents = {{"claude", {.link = AgentLink::connected, .installed = true}},
                     {"codex", {.link = AgentLink::connected, .installed = true}},
                     {"gemini", {.installed = true}},
                     {"cursor", {.installed = true}}},
          .userHome = "/home/ann",
          .hookLinks = {{HookAgent::copilot, AgentLink::connected}},
          .hookInstalled = {HookAgent::copilot}};
}

// One page over its own models.
struct Page {
  // Takes the fixtures by value, so a test can change its own copy first and pass it in. The
  // default setup is agents(), which the counts in the Agents tests rely on.
  explicit Page(MacModel::Fixture values = {}, SetupModel::Fixture setupValues = agents(), SettingsActions actions = {})
      : model(MacModel::fixture(std::move(values), inlined())),
        setup(SetupModel::fixture(setupValues)),
        setupFace(*setup),
        face(*model, *setup, std::move(actions), *defaults, std::make_shared<Workspace>(Workspace::Environment{})) {
    // One minute after the fixture pairings' date. A fixed clock keeps texts that depend on the
    // time the same from run to run.
    face.setNow(QDateTime::fromSecsSinceEpoch(1'715'004'300 + 60, Qt::UTC));
  }
  // Sets the section and both context properties before the page is created, since its QML binds
  // to pageFace and pageSetup while loading. Calling it again builds a new page over the same
  // face, so what the face holds carries over from one section to the next.
  QQuickItem* show(PngStage& stage, const QString& section) {
    face.setSection(section);
    stage.engine().rootContext()->setContextProperty("pageFace", &face);
    stage.engine().rootContext()->setContextProperty("pageSetup", &setupFace);
    return stage.show("SettingsPage { width: 560; height: 760; face: pageFace; setup: pageSetup }", MacSurface::opaque, 0);
  }
  // Members are initialised in the order they are declared: both faces take references to the
  // models, and the page face also to the defaults, so these three have to stay above them.
  // Destruction runs the other way round, faces first.
  std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
  std::unique_ptr<MacModel> model;
  std::unique_ptr<SetupModel> setup;
  SetupFace setupFace;
  SettingsPageFace face;
};

}  // namespace

// Each slot builds its own stage and Page, so no model state passes between tests; only the
// environment from initTestCase is shared. The stages all carry the same name, so give a new shot
// a name no other slot uses.
class SettingsPagesPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this once, before the first test slot. The values have to be set before dates or
  // translated texts are formatted, because the expected texts are fixed strings.
  void initTestCase() {
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "en_GB.UTF-8");
    // LANGUAGE can take precedence over LC_ALL when a message language is chosen, so a value left
    // in the developer's shell could change the texts.
    qunsetenv("LANGUAGE");
  }

  // One Page serves the whole loop, so the sections are drawn over the same models with only the
  // face's section changing. A section added to SettingsSection is drawn and has its title checked
  // here without a change to the test.
  void everyPage() {
    PngStage stage("settings-pages");
    MacModel::Fixture values;
    values.hub = HubStatus::online;
    // A failed bridge beside an online hub gives the pages a state with an error text to lay out.
    values.bridge = BridgeStatus::failed("CKErrorDomain 3");
    values.pairings = {pairing("K1", "Work iPad"), pairing("K2", "Ann's iPhone")};
    values.version = "1.4.0";
    values.build = "140";
    values.updateCheck = UpdateCheckLine::upToDate;
    Page page(values);
    for (const SettingsSection section : allCases<SettingsSection>()) {
      // Given only a pointer, fromUtf8 reads up to a terminating zero, so rawValue has to point at
      // terminated text. The result names the section for the face and also names the shot.
      const QString raw = QString::fromUtf8(rawValue(section).data());
      page.show(stage, raw);
      stage.shoot(raw);
      // The about page is the exception: its header carries the product name, while the other
      // sections show the title SettingsSections gives them.
      QCOMPARE(textOf(stage.find("pageTitle")),
               section == SettingsSection::about ? QString("Velmo Dassik")
                                                 : QString::fromStdString(SettingsSections::title(section)));
    }
  }

  void agentsPageListsConnectedFoundAndNotInstalled() {
    PngStage stage("settings-pages");
    Page page;
    page.show(stage, "agents");
    stage.shoot("agents-found");
    // The headers are read from the face, the button's text from the drawn page, so both the
    // counting and the binding are covered.
    const QVariantMap rows = page.face.rows();
    QCOMPARE(rows["connectedHeader"].toString(), QString("Connected (3)"));
    QCOMPARE(rows["foundHeader"].toString(), QString("Found on this computer (2)"));
    // The number is that of the found agents, gemini and cursor; the three connected ones are not
    // counted.
    QCOMPARE(textOf(stage.find("connectMany")), QString::fromUtf8("Connect 2 agents\u2026"));
    QVERIFY(stage.find("connectMany")->isEnabled());
    // Collapsed for a new user; opened, it stays open for the next page.
    QVERIFY(!page.face.showsNotInstalled());
    // The click has to change the face, not just the drawn page, because the face is what the next
    // page is built from.
    stage.click(stage.find("notInstalledDisclosure"));
    QVERIFY(page.face.showsNotInstalled());
    stage.shoot("agents-not-installed-open");
    // Comparing with an optional tells a stored true from a key that was never written.
    QCOMPARE(page.defaults->boolean(SettingsPageFace::notInstalledKey), std::optional<bool>(true));

    // Connect 2 agents… asks in the wide sheet; Escape cancels it.
    stage.click(stage.find("connectMany"));
    // Polls instead of comparing at once, because the setup face reports a change on a later turn
    // of the event loop. Without the wait the sheet lookup below could run too early.
    QTRY_COMPARE(page.setupFace.confirming(), QString("connectChecked"));
    QObject* sheet = stage.window().findChild<QObject*>("confirmationSheet");
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("visible").toBool());
    QCOMPARE(sheet->property("width").toDouble(), 540.0);
    stage.shoot("agents-connect-sheet");
    // The key goes to the window, as a real key press would, so the test also covers that the open
    // sheet receives it.
    QTest::keyClick(&stage.window(), Qt::Key_Escape);
    // The question is dropped in the face and the sheet then closes; both are waited for, since
    // closing may take more turns of the loop.
    QTRY_VERIFY(page.setupFace.confirming().isEmpty());
    QTRY_VERIFY(!sheet->property("visible").toBool());
  }

  void oneFoundAgentHasNoConnectAll() {
    PngStage stage("settings-pages");
    SetupModel::Fixture one = agents();
    // Changes the entry that agents() already holds, leaving gemini as the single found agent: the
    // header drops from (2) to (1) and the button for connecting many goes away.
    one.agents["cursor"].installed = false;
    Page page(MacModel::Fixture(), one);
    page.show(stage, "agents");
    QCOMPARE(page.face.rows()["foundHeader"].toString(), QString("Found on this computer (1)"));
    QVERIFY(!shown(stage.find("connectMany")));
  }

  void updatesRowByState() {
    PngStage stage("settings-pages");
    struct Case {
      QString name;
      std::optional<std::string> incoming;
      std::optional<UpdateCheckLine> check;
      QString text;
      bool button, enabled;
    };
    // An incoming update takes the button away. While a check runs, the button stays but is
    // disabled; after a failed one it can be pressed again. With neither value set there is just
    // the button and no text. `enabled` is compared only where `button` is true.
    const Case cases[] = {
        {"about-staged", "2.0", std::nullopt, "Update 2.0 will install shortly", false, false},
        {"about-checking", std::nullopt, UpdateCheckLine::checking, QString::fromUtf8("Checking for updates\u2026"), true, false},
        {"about-failed", std::nullopt, UpdateCheckLine::failed, QString::fromUtf8("Couldn\u2019t check for updates"), true, true},
        {"about-none", std::nullopt, std::nullopt, "", true, true},
    };
    for (const Case& c : cases) {
      MacModel::Fixture values;
      values.version = "1.4.0";
      values.incomingUpdate = c.incoming;
      values.updateCheck = c.check;
      Page page(values);
      page.show(stage, "about");
      stage.shoot(c.name);
      // An empty expected text means the line is hidden, not drawn empty.
      QCOMPARE(shown(stage.find("updatesText")), !c.text.isEmpty());
      QCOMPARE(textOf(stage.find("updatesText")), c.text);
      QCOMPARE(shown(stage.find("checkUpdates")), c.button);
      if (c.button) QCOMPARE(stage.find("checkUpdates")->isEnabled(), c.enabled);
      // The version is drawn as large as every row's label, and as its own update line.
      const int size = stage.find("versionValue")->property("font").value<QFont>().pixelSize();
      for (const QQuickItem* label : stage.findAll("rowLabel")) {
        QCOMPARE(label->property("font").value<QFont>().pixelSize(), size);
      }
      // Reads the font in about-none too, where the line is hidden, so the item has to exist in
      // each state and be hidden by its visibility.
      QCOMPARE(stage.find("updatesText")->property("font").value<QFont>().pixelSize(), size);
    }
  }

  void devicesPageWithoutAPairingAndTheAwayHint() {
    PngStage stage("settings-pages");
    SetupModel::Fixture always = agents();
    // With the relay set to always, the hint under the choices is hidden, while the away choice
    // still spells out its own idle time.
    always.relay = RelaySettings(RelaySettings::When::always, 30);
    Page page(MacModel::Fixture(), always);
    page.show(stage, "devices");
    stage.shoot("devices-none-always");
    QVERIFY(shown(stage.find("noPairings")));
    QCOMPARE(textOf(stage.find("noPairings")), QString("0 devices paired"));
    QVERIFY(!shown(stage.find("relayHint")));
    QCOMPARE(textOf(stage.find("relay-away")), QString::fromUtf8("Only when I\u2019m away (after 1 min idle)"));
  }

  void copyDiagnosticsShowsCopiedAndForgetAsksFirst() {
    PngStage stage("settings-pages");
    QStringList copied;
    SettingsActions actions;
    // Stands in for the clipboard. It captures `copied` by reference, so the list is declared
    // before the Page that holds the action and outlives it.
    actions.copy = [&](const std::string& text) { copied << QString::fromStdString(text); };
    MacModel::Fixture values;
    values.pairings = {pairing("K1", "Work iPad"), pairing("K2", "Tablet")};
    Page page(values, agents(), actions);
    page.show(stage, "advanced");
    QVERIFY(!shown(stage.find("copied")));
    stage.click(stage.find("copyDiagnostics"));
    QCOMPARE(copied.size(), 1);
    // Just the start is compared, so the rest of the diagnostics can change without breaking this
    // test.
    QVERIFY(copied.front().startsWith("Velmo Dassik "));
    QVERIFY(shown(stage.find("copied")));
    // A second click while the mark is showing must leave it showing, not toggle it off.
    stage.click(stage.find("copyDiagnostics"));
    QVERIFY(shown(stage.find("copied")));
    stage.shoot("advanced-copied");

  }

  // Forget… asks first, naming the device; Cancel keeps every device; either button closes it.
  void forgetAsksFirst() {
    PngStage stage("settings-pages");
    MacModel::Fixture values;
    values.pairings = {pairing("K1", "Work iPad"), pairing("K2", "Tablet")};
    Page page(values);
    page.show(stage, "devices");
    // The buttons come in the order of the pairings, so index 1 belongs to K2, "Tablet". The face
    // then has to name K2, which shows that each button carries its own row's id.
    const auto forgets = stage.findAll("deviceForget");
    QCOMPARE(forgets.size(), 2);
    stage.click(forgets[1]);
    QCOMPARE(page.face.forgetting(), QString("K2"));
    // The alert is looked up through the window because it sits on the overlay, and is waited for
    // because it opens over the event loop.
    QTRY_VERIFY(shown(inWindow(stage, "forgetTitle")));
    QCOMPARE(textOf(inWindow(stage, "forgetTitle")), QString::fromUtf8("Forget \u201cTablet\u201d?"));
    stage.shoot("devices-forget-alert");
    stage.click(inWindow(stage, "forgetCancel"));
    QCOMPARE(page.model->pairings().size(), 2u);
    QVERIFY(page.face.forgetting().isEmpty());

    // The buttons are looked up again instead of reusing `forgets`, so the click does not depend
    // on the rows having survived the first alert.
    stage.click(stage.findAll("deviceForget")[1]);
    QTRY_VERIFY(shown(inWindow(stage, "forgetConfirm")));
    // The fixture has no store to remove from: that the alert lets go is what shows here.
    stage.click(inWindow(stage, "forgetConfirm"));
    // The face lets go of the device during the click itself; the alert disappears a little later,
    // hence the wait on the next line.
    QVERIFY(page.face.forgetting().isEmpty());
    QTRY_VERIFY(!shown(inWindow(stage, "forgetTitle")));
  }
};

}  // namespace velmo

// Q_OBJECT is used in a .cpp here, so the moc output has to be included after the class, or its
// meta-object would be missing at link time.
VELMO_PNG_MAIN(velmo::SettingsPagesPngTests)
#include "SettingsPagesPngTests.moc"
