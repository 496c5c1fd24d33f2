// The rows of the settings window drawn offscreen in a 440-wide frame over fixture models,
// light and dark: the agent rows in each state, the device rows in each test state, the start
// rows off, on without a folder and on with folders and suggestions. Clicks go through the
// window: a switch turned on waits for the confirmation and shows off meanwhile, one turned off
// is written at once, and the start rows save through the setup model.

#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/AgentRowFace.h"
#include "VelmoMacUI/Qt/Settings/DeviceRowFace.h"
#include "VelmoMacUI/Qt/Settings/StartRowsFace.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>
#include <nlohmann/json.hpp>

#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <sstream>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::near;
using testing::PngStage;

// A setup model with the face the QML binds to. `model` is declared before `face` because the face
// is built from *model, and it is destroyed after it. The face is a QObject, so a Faced can be
// neither copied nor moved.
struct Faced {
  explicit Faced(const SetupModel::Fixture& fixture) : model(SetupModel::fixture(fixture)), face(*model) {}
  // `dialog` stands in for the folder picker's panel.
  explicit Faced(SetupDependencies dependencies, StartFolderPicker::Dialog dialog = StartFolderPicker::fileDialog)
      : model(std::make_unique<SetupModel>(std::move(dependencies), SetupModel::Executors::inlined())),
        face(*model, std::move(dialog)) {}
  // Call this before stage.show(), since the rows look up `fixture` as they load. A later call on
  // the same stage puts another face behind that name for the rows shown after it.
  void expose(PngStage& stage) { stage.engine().rootContext()->setContextProperty("fixture", &face); }

  std::unique_ptr<SetupModel> model;
  SetupFace face;
};

// A missing item gives an empty string, so a non-empty expectation also proves that the item
// exists.
QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }
// False for a missing item as well as a hidden one.
bool shown(const QQuickItem* item) { return item && item->isVisible(); }

// The engine's own Theme singleton, the one the QML on this stage reads, so expected colours
// follow the same appearance as the drawn rows.
QObject* theme(PngStage& stage) {
  return stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
}
// The value depends on the appearance set at that moment, so set the appearance that fits the
// picture or item before comparing.
QColor themeColour(PngStage& stage, const char* name) { return theme(stage)->property(name).value<QColor>(); }

// Lets the setup face tell what changed, on the next turn of the loop.
void settle() {
  // More than one pass, because handling one change can queue another. It does not wait for time
  // to pass, so it is no use for timers or animations.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A file that cannot be opened gives an empty string.
std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parsing an empty text throws, so a file that was never written shows up as an exception. Callers
// compare the parsed values, which makes spacing and key order irrelevant.
nlohmann::json jsonAt(const fs::path& file) { return nlohmann::json::parse(readText(file)); }

// One fixture covers the states by agent: claude and codex are connected but need an update,
// antigravity's settings are unreadable, copilot and kiro are connected through hooks, and an
// agent not named here, such as amp, is not installed. Only copilot has its read-only pass on.
SetupModel::Fixture agentStates(bool busy = false) {
  return {.agents = {{"claude", {.link = AgentLink::connected, .installed = true, .needsUpdate = true}},
                     {"codex", {.link = AgentLink::connected, .installed = true, .needsUpdate = true}},
                     {"antigravity", {.link = AgentLink::unreadable, .installed = true}}},
          .userHome = "/home/ann",
          .hookLinks = {{HookAgent::copilot, AgentLink::connected}, {HookAgent::kiro, AgentLink::connected}},
          .hookInstalled = {HookAgent::copilot, HookAgent::kiro},
          .readOnlyPass = ReadOnlyPassSettings{.enabled = {{"copilot", true}}},
          .busy = busy};
}

// A real setup model over a home folder of its own: its files are the ones read and written.
SetupDependencies realHome(const fs::path& home) {
  // The folders come first, since opening a file for writing does not create them. `home` is a
  // temporary folder in the callers, declared before the model so that it is removed after it.
  fs::create_directories(home / "app/bin");
  // The temporary stream closes at the end of this statement, so the script is complete before its
  // permissions are set.
  std::ofstream(home / "app/bin/velmo") << "#!/bin/sh\n";
  // A new file is not executable by itself; 0755 makes the script look like a command that can be
  // run.
  fs::permissions(home / "app/bin/velmo", fs::perms(0755));
  return SetupDependencies({
      .paths = SetupPaths(home),
      .services = std::make_shared<NoLoginServices>(),
      .runner = std::make_shared<NoRunner>(),
      .locator = ToolLocator({}),
      .bundledCLI = home / "app/bin/velmo",
      .appURL = home / "app",
      .uid = 501,
      .now = [] { return std::chrono::system_clock::now(); },
  });
}

// The date is 6 May 2024, 14:05 UTC, which the device rows are expected to show as "6 May 2024".
// The 32 bytes are filler.
Pairing pairing(std::string id, std::string name) {
  return {std::move(id), std::move(name), std::vector<std::uint8_t>(32, 7), Date(1'715'004'300s)};
}

// The fixture reaches no hub; what it hands to the main thread runs at once.
MacModel::Executors inlined() {
  return MacModel::Executors{nullptr, [](MacModel::Task task) { task(); }};
}

}  // namespace

// Tests named after states or clicks use fixtures and check what is drawn; those named after real
// files run a model over a temporary home and also read back what it wrote. Each test makes its
// own stage, and QML is shown only after its face has been exposed.
class SettingsRowsPngTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The expected texts hold a clock time, 14:05, and a date in day-month order, 6 May 2024.
    // Another zone or locale on the machine would change both.
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "en_GB.UTF-8");
    qunsetenv("LANGUAGE");
  }

  void agentRowsByState() {
    // Declared before the stage so that it is destroyed after it: the QML on the stage stays bound
    // to these faces. A list also fits because its elements never move, and Faced could not be
    // moved into a growing vector.
    std::list<Faced> models;
    PngStage stage("settings-agent-row");
    struct Case {
      QString name, agent;
      bool busy;
      // `dot` does double duty: "dimmed" also means that the row has no settings path and no
      // reveal button. An empty `path` leaves the path's text unchecked, as for copilot, where a
      // path is shown; an empty `update` means no update button.
      QString status, dot, path, update;
      bool connect, disconnect;
      QString area;  // "switch", "note" or ""
    };
    // claude and codex share the same link state and differ in what the row offers: codex asks for
    // a reconnect and shows a note in place of the switch, claude offers an update and keeps its
    // switch. kiro is connected but has neither switch nor note.
    const Case cases[] = {
        {"not-installed", "amp", false, "Not installed", "dimmed", "", "", false, false, ""},
        {"unreadable", "antigravity", false, "Not connected (unreadable settings)", "orange",
         "~/.gemini/config/hooks.json", "", false, false, ""},
        {"codex-needs-reconnect", "codex", false, "Needs reconnect", "orange", "~/.codex/hooks.json",
         QString::fromUtf8("Reconnect\u2026"), false, true, "note"},
        {"claude-needs-reconnect", "claude", false, "Needs reconnect", "orange", "~/.claude/settings.json",
         QString::fromUtf8("Update\u2026"), false, true, "switch"},
        {"copilot-connected", "copilot", false, "Connected", "green", "", "", false, true, "switch"},
        {"kiro-connected", "kiro", false, "Connected", "green", "", "", false, true, ""},
        {"claude-busy", "claude", true, "Needs reconnect", "orange", "~/.claude/settings.json",
         QString::fromUtf8("Update\u2026"), false, true, "switch"},
    };
    for (const auto& c : cases) {
      // A new model for each case, since busy is part of the fixture. The earlier ones stay in the
      // list, alive until the stage is gone.
      Faced& setup = models.emplace_back(agentStates(c.busy));
      setup.expose(stage);
      stage.show("AgentRow { width: 440; setup: fixture; agent: \"" + c.agent + "\" }");
      const auto shot = stage.shoot(c.name);
      const QString label = c.name;

      QCOMPARE(textOf(stage.find("agentStatus")), c.status);
      QCOMPARE(shown(stage.find("agentPath")), c.dot != "dimmed");
      QCOMPARE(shown(stage.find("agentReveal")), c.dot != "dimmed");
      if (!c.path.isEmpty()) {
        // Whole, or cut in the middle where the buttons leave too little room.
        const QString path = textOf(stage.find("agentPath"));
        const QStringList ends = path.split(QChar(0x2026));
        QVERIFY2(path == c.path || (ends.size() == 2 && c.path.startsWith(ends[0]) && c.path.endsWith(ends[1])),
                 qPrintable(path));
      }
      QCOMPARE(shown(stage.find("agentUpdate")), !c.update.isEmpty());
      if (!c.update.isEmpty()) QCOMPARE(textOf(stage.find("agentUpdate")), c.update);
      QCOMPARE(shown(stage.find("agentConnect")), c.connect);
      QCOMPARE(shown(stage.find("agentDisconnect")), c.disconnect);
      QCOMPARE(shown(stage.find("agentSwitch")), c.area == "switch");
      QCOMPARE(shown(stage.find("agentReconnectNote")), c.area == "note");
      // Busy: the buttons and the switch take no click.
      QCOMPARE(stage.find("agentButtons")->isEnabled(), !c.busy);
      // isEnabled() takes the parents into account and holds for hidden items too, so this can be
      // checked in the cases where no switch is shown.
      QCOMPARE(stage.find("agentSwitch")->isEnabled(), !c.busy);
      // The switch and the note that takes its place start at the same x, so the line below the
      // agent does not shift between agents.
      if (c.area == "switch") QCOMPARE(stage.find("agentSwitch")->x(), 34.0);
      if (c.area == "note") {
        QCOMPARE(textOf(stage.find("agentReconnectNote")), QString("Reconnect Codex to enable messages"));
        QCOMPARE(stage.find("agentReconnectNote")->x(), 34.0);
      }
      const QQuickItem* dot = stage.find("agentStatusDot");
      // These names double as property names of the theme. A dimmed dot gives null and its colour
      // is not compared.
      const char* colour = c.dot == "green" ? "green" : c.dot == "orange" ? "orange" : nullptr;
      if (colour) {
        // The expected colour comes from the live theme, while the pixel comes from the picture
        // taken earlier in light. The appearance is set here so that the two belong together.
        stage.appearance().set({false, false, true, false});
        QVERIFY2(near(stage.pixel(shot.light, dot, {3.5, 3.5}), themeColour(stage, colour), 12), qPrintable(label));
      }
      // The switch is on because the fixture's read-only pass lists copilot as enabled.
      if (c.agent == "copilot") {
        QCOMPARE(textOf(stage.find("agentSwitch")), QString("Let read-only commands through"));
        QVERIFY(stage.find("agentSwitch")->property("checked").toBool());
      }
      if (c.agent == "codex") {
        // Climbs from the logo to the AgentRow itself, which has the `face` property and the
        // reveal signal. Putting another item around the logo in the QML would make this land on
        // the wrong one.
        QQuickItem* row = stage.find("agentLogo")->parentItem()->parentItem();
        QCOMPARE(row->property("face").value<AgentRowFace*>()->accessibleLabel(), QString("Codex, Needs reconnect"));
        // Show in Finder hands the agent's file to the window's actions; Reconnect only asks.
        QSignalSpy reveal(row, SIGNAL(reveal(QString)));
        stage.click(stage.find("agentReveal"));
        QCOMPARE(reveal.count(), 1);
        // The row shows the short form with ~, but the signal carries the full path, with the
        // fixture's userHome of /home/ann in front.
        QCOMPARE(reveal.first().first().toString(), QString("/home/ann/.codex/hooks.json"));
        stage.click(stage.find("agentUpdate"));
        // The click leaves a pending question and does not reconnect by itself.
        QCOMPARE(setup.face.confirming(), QString("updateCodex"));
      }
    }
  }

  // Without logo images every row draws its letter on the agent's tone, the dark tone in the
  // dark appearance.
  void letterTilesWithoutLogos() {
    QTemporaryDir empty;
    // The search path holds just an empty folder, so no logo can be found. The callback ignores
    // what it is given. Both are declared before the stage, which keeps a pointer to the logos.
    AgentLogos none({fs::path(empty.path().toStdString())}, [](std::string_view) {});
    Faced setup(agentStates());
    PngStage stage("settings-agent-row", &none);
    setup.expose(stage);
    stage.show("AgentRow { width: 440; setup: fixture; agent: \"codex\" }");
    const auto shot = stage.shoot("codex-letter");
    QVERIFY(shown(stage.find("agentLetterTile")));
    QVERIFY(!shown(stage.find("agentLogoImage")));
    QCOMPARE(textOf(stage.find("agentLetter")), QString("C"));
    const AgentStyle style = AgentStyle::of("codex");
    const QQuickItem* tile = stage.find("agentLetterTile");
    // Splits a 0xRRGGBB number into its bytes: 0x336699 gives red 51, green 102 and blue 153.
    const auto rgb = [](std::uint32_t v) { return QColor((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff); };
    // Samples near the tile's left edge, where the fill is not covered by the letter. Each picture
    // is compared with its own tone, so a tile that ignores the dark appearance fails on the next
    // line.
    QVERIFY(near(stage.pixel(shot.light, tile, {2, 12}), rgb(style.light.fill), 6));
    QVERIFY(near(stage.pixel(shot.dark, tile, {2, 12}), rgb(style.dark.fill), 6));
  }

  // Messages for claude: on opens the confirmation and the switch stays off; Cancel writes
  // nothing; confirming writes the file and turns the switch on; off writes at once.
  void messagesSwitchOverRealFiles() {
    // Declared first so that the folder outlives the model that reads and writes in it.
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    Faced setup(realHome(root));
    // Connects claude through the model without using the row, since the messages switch appears
    // only for a connected agent. ask() just poses the question; confirm() carries it out.
    setup.model->ask(SetupAction::with(SetupAction::Kind::connectAgent, "claude"));
    setup.model->confirm();
    QCOMPARE(setup.face.error(), QString());
    // Has the model take in the state of the files before the row is drawn.
    setup.model->refresh();
    PngStage stage("settings-agent-row");
    setup.expose(stage);
    stage.show("AgentRow { width: 440; setup: fixture; agent: \"claude\" }");
    settle();
    QQuickItem* toggle = stage.find("agentSwitch");
    QVERIFY2(shown(toggle), "claude is connected in the scratch home");
    const fs::path messaging = root / ".velmo/messaging.json";

    stage.click(toggle);
    settle();
    QCOMPARE(setup.face.confirming(), QString("allowMessagesClaude"));
    // The switch shows what is stored, not what was clicked, so it has to stay off while the
    // question is open.
    QVERIFY(!toggle->property("checked").toBool());
    setup.face.cancel();
    // Neither asking nor cancelling may create the file, not even an empty one.
    QVERIFY(!fs::exists(messaging));

    stage.click(toggle);
    // Confirms without settling first: the click has already posed the question in the model, and
    // settle() is needed only for the face and the row to report it.
    setup.face.confirm();
    settle();
    QVERIFY(jsonAt(messaging) == nlohmann::json::parse(R"({"allowed":{"claude":true}})"));
    QVERIFY(toggle->property("checked").toBool());

    // Turning off needs no question. The entry stays in the file as an explicit false and is not
    // removed.
    stage.click(toggle);
    settle();
    QCOMPARE(setup.face.confirming(), QString());
    QVERIFY(jsonAt(messaging) == nlohmann::json::parse(R"({"allowed":{"claude":false}})"));
    QVERIFY(!toggle->property("checked").toBool());
  }

  // The read-only switch: never for kiro; grok's is written only once confirmed.
  void readOnlySwitchOverRealFiles() {
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    Faced setup(realHome(root));
    // Both are connected the same way, so the missing switch on kiro's row cannot come from a
    // different setup. Each question is confirmed before the next one is asked.
    for (const auto agent : {HookAgent::grok, HookAgent::kiro}) {
      setup.model->ask(SetupAction::with(SetupAction::Kind::connectAgent, agent));
      setup.model->confirm();
      QCOMPARE(setup.face.error(), QString());
    }
    setup.model->refresh();
    PngStage stage("settings-agent-row");
    setup.expose(stage);
    const fs::path pass = root / ".velmo/readonly-pass.json";

    stage.show("AgentRow { width: 440; setup: fixture; agent: \"kiro\" }");
    settle();
    // Checked before the switch: on an unconnected agent a missing switch would prove nothing
    // about kiro.
    QCOMPARE(textOf(stage.find("agentStatus")), QString("Connected"));
    QVERIFY(!shown(stage.find("agentSwitch")));

    stage.show("AgentRow { width: 440; setup: fixture; agent: \"grok\" }");
    settle();
    QQuickItem* toggle = stage.find("agentSwitch");
    QVERIFY(shown(toggle));
    stage.click(toggle);
    settle();
    // The click alone writes nothing; the file first appears with the confirm() below.
    QVERIFY(!fs::exists(pass));
    QVERIFY(!toggle->property("checked").toBool());
    setup.face.confirm();
    settle();
    QVERIFY(jsonAt(pass) == nlohmann::json::parse(R"({"enabled":{"grok":true}})"));
    QVERIFY(toggle->property("checked").toBool());
  }

  void deviceRowsByTestState() {
    const Date sent = Date(1'715'004'300s);  // 14:05 UTC
    // The names serve as shot names and as keys into `expected`, so a new state needs an entry in
    // both. The three received states differ only in the channel; without one the text has no
    // suffix.
    const std::pair<QString, PhoneTestState> states[] = {
        {"idle", PhoneTestState::idle()},
        {"sending", PhoneTestState::sending()},
        {"waiting", PhoneTestState::waiting("t1", sent, sent + 10min)},
        {"received-lan", PhoneTestState::received(sent, VelmoAnswer::Channel::lan)},
        {"received-icloud", PhoneTestState::received(sent, VelmoAnswer::Channel::icloud)},
        {"received", PhoneTestState::received(sent, std::nullopt)},
        {"no-answer", PhoneTestState::noAnswer()},
        {"not-sent", PhoneTestState::notSent()},
    };
    // `test` says whether another test can be sent; it is false while one is being sent or waited
    // for.
    struct Expect {
      QString status;
      QString colour;
      bool test;
    };
    const std::map<QString, Expect> expected = {
        {"idle", {"", "secondary", true}},
        {"sending", {QString::fromUtf8("Sending\u2026"), "secondary", false}},
        {"waiting", {QString::fromUtf8("Sent at 14:05, waiting\u2026"), "secondary", false}},
        {"received-lan", {QString::fromUtf8("Received at 14:05 \u00b7 Wi-Fi"), "green", true}},
        {"received-icloud", {QString::fromUtf8("Received at 14:05 \u00b7 iCloud"), "green", true}},
        {"received", {"Received at 14:05", "green", true}},
        {"no-answer", {"No answer", "orange", true}},
        {"not-sent", {"Not sent: is the hub running?", "orange", true}},
    };
    PngStage stage("settings-device-row");
    for (const auto& [name, state] : states) {
      MacModel::Fixture values;
      values.pairings = {pairing("K1", "Work iPad")};
      values.phoneTests = {{"K1", state}};
      auto model = MacModel::fixture(std::move(values), inlined());
      DeviceRowFace face(*model);
      face.setPairingId("K1");
      // 14:06, one minute after the test was sent and nine before the waiting state expires at
      // 14:15, so "waiting" is not yet turned into "No answer".
      face.setNow(QDateTime::fromSecsSinceEpoch(1'715'004'300 + 60, Qt::UTC));
      stage.engine().rootContext()->setContextProperty("device", &face);
      stage.show("DeviceRow { width: 440; face: device }");
      stage.shoot(name);
      // at() throws for a state without an expectation, where [] would quietly add an empty one.
      const Expect& e = expected.at(name);
      QCOMPARE(textOf(stage.find("deviceName")), QString("Work iPad"));
      QCOMPARE(textOf(stage.find("deviceDate")), QString("6 May 2024"));
      // The symbol follows from the pairing's name: "Work iPad" gives ipad, while "Tablet" in the
      // next test gives iphone.
      QCOMPARE(stage.find("deviceSymbol")->property("name").toString(), QString("ipad"));
      // The idle state has no text, and then the whole status is hidden, not just its words.
      QCOMPARE(shown(stage.find("deviceStatus")), !e.status.isEmpty());
      QCOMPARE(textOf(stage.find("deviceStatusText")), e.status);
      QCOMPARE(testing::enumKey(face.statusColour()), e.colour);
      QCOMPARE(stage.find("deviceTest")->isEnabled(), e.test);
      QCOMPARE(face.testHelp(), QString::fromUtf8("Send a test notification to \u201cWork iPad\u201d"));
      if (e.colour != "secondary") {
        // Here the colour is read from the item and not from a picture, because thin letters have
        // few pixels of the pure colour. Item and theme are both read after this change, so they
        // share one appearance.
        stage.appearance().set({true, false, true, false});
        QCOMPARE(stage.find("deviceStatusText")->property("color").value<QColor>(),
                 themeColour(stage, qPrintable(e.colour)));
      }
    }
  }

  // A waiting test without its own expiry: waiting until ten minutes after it was created,
  // No answer from then on; Forget… only signals.
  void waitingTurnsIntoNoAnswerAtTheExpiry() {
    const Date created = Date(1'715'004'000s);  // 14:00 UTC
    MacModel::Fixture values;
    values.pairings = {pairing("K1", "Tablet")};
    // The expiry is the creation time plus the default lifetime, so the moments below also pin
    // that lifetime to 600 seconds.
    values.phoneTests = {{"K1", PhoneTestState::waiting("t1", created, created + PhoneTestState::defaultLifetime)}};
    auto model = MacModel::fixture(std::move(values), inlined());
    DeviceRowFace face(*model);
    face.setPairingId("K1");
    PngStage stage("settings-device-row");
    stage.engine().rootContext()->setContextProperty("device", &face);
    QQuickItem* row = stage.show("DeviceRow { width: 440; face: device }");
    QCOMPARE(stage.find("deviceSymbol")->property("name").toString(), QString("iphone"));
    // The limit itself already counts as expired: 599 seconds, 14:09:59, still waits, and 600,
    // 14:10:00, shows no answer.
    const std::pair<std::int64_t, QString> moments[] = {
        {0, QString::fromUtf8("Sent at 14:00, waiting\u2026")},
        {599, QString::fromUtf8("Sent at 14:00, waiting\u2026")},
        {600, "No answer"},
        {3600, "No answer"},
    };
    for (const auto& [after, text] : moments) {
      // Only the face's clock moves; the model keeps its waiting state throughout. So the face
      // itself has to work out the expiry, and the row has to follow without being shown again.
      face.setNow(QDateTime::fromSecsSinceEpoch(1'715'004'000 + after, Qt::UTC));
      QCOMPARE(textOf(stage.find("deviceStatusText")), text);
      QCOMPARE(stage.find("deviceTest")->isEnabled(), after >= 600);
    }
    // `forget` is a signal of the QML row with no C++ member to point to, so it is named as a
    // string.
    QSignalSpy forget(row, SIGNAL(forget()));
    stage.click(stage.find("deviceForget"));
    QCOMPARE(forget.count(), 1);
    // The row just passes the wish on; the pairing is still in the model afterwards.
    QCOMPARE(model->pairings().size(), 1u);
  }

  void startRowsByState() {
    // Above the stage so that the faces outlive the QML bound to them.
    std::list<Faced> models;
    PngStage stage("settings-start-rows");
    // Seven folders, one more than the six the rows show, so that the limit is reached.
    const std::vector<std::string> suggestions = {"/home/ann/a", "/home/ann/b", "/home/ann/c", "/home/ann/d",
                                                  "/home/ann/e", "/home/ann/f", "/home/ann/g"};
    struct Case {
      QString name;
      StartSettings start;
      bool note;
      int folders, suggestions;
    };
    // "off" has a stored folder and suggestions but draws none of them: both counts are 0. The
    // note appears only when the start is on and its folder list is empty.
    const Case cases[] = {
        {"off", StartSettings(false, std::vector<std::string>{"/home/ann/code"}), false, 0, 0},
        {"on-no-folder", StartSettings(true, {}), true, 0, 6},
        {"on-with-folders", StartSettings(true, std::vector<std::string>{"/home/ann/code/velmo", "/srv/work"}), false,
         2, 6},
    };
    for (const auto& c : cases) {
      Faced& setup = models.emplace_back(
          SetupModel::Fixture{.userHome = "/home/ann", .start = c.start, .startSuggestions = suggestions});
      QVERIFY(!setup.model->busy());
      setup.expose(stage);
      stage.show("StartRows { width: 440; setup: fixture }");
      stage.shoot(c.name);
      QCOMPARE(stage.find("startSwitch")->property("checked").toBool(), c.start.enabled);
      QCOMPARE(shown(stage.find("startNoFolder")), c.note);
      QCOMPARE(stage.findAll("startFolder").size(), c.folders);
      QCOMPARE(stage.findAll("startSuggestion").size(), c.suggestions);
      QCOMPARE(shown(stage.find("startAddFolder")), c.start.enabled);
      QCOMPARE(textOf(stage.find("startHint")).startsWith(c.start.enabled ? "The agent opens here" : "Off: no iPhone"),
               true);
      if (c.folders == 2) {
        // find() gives the first of the two folders. /home/ann/code/velmo is shown by its last
        // part, with the home shortened to ~ in the path below.
        QCOMPARE(textOf(stage.find("startFolderName")), QString("velmo"));
        QCOMPARE(textOf(stage.find("startFolderPath")), QString("~/code/velmo"));
      }
    }
  }

  // While busy the switch and Add Folder… are disabled, and removals and suggestions that
  // still arrive change nothing.
  void startRowsIgnoreClicksWhileBusy() {
    // Starts switched on with one folder and one suggestion, so that each of the three clicks
    // below would have something to change.
    Faced setup(SetupModel::Fixture{.userHome = "/home/ann",
                                    .start = StartSettings(true, std::vector<std::string>{"/home/ann/code"}),
                                    .startSuggestions = {"/home/ann/other"},
                                    .busy = true});
    PngStage stage("settings-start-rows");
    setup.expose(stage);
    stage.show("StartRows { width: 440; setup: fixture }");
    stage.shoot("busy");
    QVERIFY(!stage.find("startSwitch")->isEnabled());
    QVERIFY(!stage.find("startAddFolder")->isEnabled());
    // The clicks are sent although the model is busy. The checks after settle() then prove that
    // folder, switch and question are as before and that no error was raised.
    stage.click(stage.find("startRemove"));
    stage.click(stage.find("startSuggestion"));
    stage.click(stage.find("startSwitch"));
    settle();
    QCOMPARE(setup.model->start().folders, std::vector<std::string>{"/home/ann/code"});
    QVERIFY(setup.model->start().enabled);
    QCOMPARE(setup.face.confirming(), QString());
    QCOMPARE(setup.face.error(), QString());
  }

  // Through the rows, over real files: on asks first, a folder picked through a link is
  // stored as its target, off keeps the folders, a suggestion whose folder is gone changes
  // nothing.
  void startRowsOverRealFiles() {
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    fs::create_directories(root / "code/real");
    // A link to a real folder inside the same home, so that the stored path shows whether the link
    // was followed.
    fs::create_directory_symlink(root / "code/real", root / "link");
    int panels = 0;
    // Replaces the folder panel: it counts how often it was asked for and answers with the link.
    // `panels` and `root` are captured by reference and outlive the Faced.
    Faced setup(realHome(root), [&](const StartFolderPicker::Panel&) {
      ++panels;
      return std::optional(QString::fromStdString((root / "link").string()));
    });
    setup.model->refresh();
    PngStage stage("settings-start-rows");
    setup.expose(stage);
    stage.show("StartRows { width: 440; setup: fixture }");
    const fs::path startFile = root / ".velmo/start.json";

    stage.click(stage.find("startSwitch"));
    settle();
    QCOMPARE(setup.face.confirming(), QString("allowStart"));
    // Until the question is confirmed the switch stays off and start.json does not exist.
    QVERIFY(!stage.find("startSwitch")->property("checked").toBool());
    QVERIFY(!fs::exists(startFile));
    setup.face.confirm();
    settle();
    QVERIFY(stage.find("startSwitch")->property("checked").toBool());

    stage.click(stage.find("startAddFolder"));
    settle();
    // One click opens the panel exactly once.
    QCOMPARE(panels, 1);
    // The panel returned root/link, but the file has to hold root/code/real, and the row takes its
    // name from there as well.
    QVERIFY(jsonAt(startFile)["folders"] == nlohmann::json::array({(root / "code/real").string()}));
    QCOMPARE(textOf(stage.find("startFolderName")), QString("real"));

    stage.click(stage.find("startSwitch"));
    settle();
    QCOMPARE(setup.face.confirming(), QString());
    // Turning off changes only `enabled`; the folder stays in the file, though the row hides it,
    // so it is there when the start is turned on again.
    QVERIFY(jsonAt(startFile) ==
            nlohmann::json::parse("{\"enabled\":false,\"folders\":[\"" + (root / "code/real").string() + "\"]}"));
    QVERIFY(!shown(stage.find("startFolder")));
  }

  void aVanishedSuggestionChangesNothing() {
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    const std::string real = (root / "real").string();
    fs::create_directories(real);
    // The path "gone" is never created, which stands for a folder that was removed after it had
    // been suggested. `real` exists, so it is no cause for an error.
    Faced setup(SetupModel::Fixture{.userHome = root,
                                    .start = StartSettings(true, std::vector<std::string>{real}),
                                    .startSuggestions = {(root / "gone").string()}});
    PngStage stage("settings-start-rows");
    setup.expose(stage);
    stage.show("StartRows { width: 440; setup: fixture }");
    stage.click(stage.find("startSuggestion"));
    settle();
    // The click is answered with an error, while the folders stay as they were and nothing is
    // written.
    QCOMPARE(setup.face.error(), QString("This folder no longer exists."));
    QCOMPARE(setup.model->start().folders, std::vector<std::string>{real});
    QVERIFY(!fs::exists(root / ".velmo/start.json"));
    // The failed suggestion is not taken off the list.
    QCOMPARE(stage.findAll("startSuggestion").size(), 1);
  }
};

}  // namespace velmo

// The moc output follows because the class with Q_OBJECT is declared in this .cpp and not in a
// header.
VELMO_PNG_MAIN(velmo::SettingsRowsPngTests)
#include "SettingsRowsPngTests.moc"
