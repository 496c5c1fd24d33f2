// The agent-setup views drawn offscreen over preview models, light and dark: the setup card of
// each phase, the setup messages, confirmation cards in both chromes, the connect-many sheet and
// the checklist after connecting. Clicks go through the window and must reach the model.

#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Qt/Kit/Theme.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QFontInfo>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::near;
using testing::over;
using testing::PngStage;

// A preview model and its face, shown to the views as `fixture`.
struct Faced {
  // Builds the model from fixed values, for tests that need no real home.
  explicit Faced(const SetupModel::Fixture& fixture) : model(SetupModel::fixture(fixture)), face(*model) {}
  // Builds a real model over the given dependencies, for tests in which setup does its work.
  Faced(SetupDependencies dependencies, SetupModel::Executors executors)
      : model(std::make_unique<SetupModel>(std::move(dependencies), std::move(executors))), face(*model) {}
  // Sets or replaces what the QML calls `fixture`. Call it before PngStage::show, whose bindings
  // look the name up. The context keeps a plain pointer, so this object must stay where it is and
  // outlive the view.
  void expose(PngStage& stage) { stage.engine().rootContext()->setContextProperty("fixture", &face); }

  // Declared before the face, which is built from a reference to the model: the model is made
  // first and destroyed last.
  std::unique_ptr<SetupModel> model;
  SetupFace face;
};

// The instance that belongs to this stage's engine, and so the one its views read. It is looked up
// by the QML module and type name.
QObject* theme(PngStage& stage) {
  return stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
}

// Reads a colour by property name after switching the stage to light or dark. The switch stays in
// force after the return, so views shown on that stage change with it.
QColor themeColour(PngStage& stage, const char* name, bool dark) {
  stage.appearance().set({dark, false, true, false});
  return theme(stage)->property(name).value<QColor>();
}

// A missing item reads as empty text, so a failed find() shows up as a failed comparison, not as a
// crash.
QString textOf(const QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

std::vector<QString> texts(const QList<QQuickItem*>& items) {
  std::vector<QString> out;
  for (const QQuickItem* item : items) out.push_back(textOf(item));
  return out;
}

// Makes a QML string literal. Backslashes are doubled before quotes are escaped: the other way
// round, the backslash put before a quote would be doubled too and the quote would end the string.
QString quoted(const QString& text) { return "\"" + QString(text).replace("\\", "\\\\").replace("\"", "\\\"") + "\""; }

// Makes a QML array literal, so that a list can be written into the source given to show(). No
// lines give [].
QString listOf(const QStringList& lines) {
  QStringList out;
  for (const auto& line : lines) out << quoted(line);
  return "[" + out.join(", ") + "]";
}

// The items of that name under `root`, in tree order.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> out;
  // Walks the visual tree, adding a match before the matches inside it. The root itself is not
  // tested.
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) out.append(child);
    out.append(itemsNamed(child, name));
  }
  return out;
}

// QFontInfo describes the font the system really found, where QFont would only repeat what was
// asked for.
bool monospaced(const QQuickItem* line) { return QFontInfo(line->property("font").value<QFont>()).fixedPitch(); }

// Codex, Cursor and Kiro installed and not connected; Claude Code connected.
SetupModel::Fixture threeCandidates() {
  // Kiro comes in through hookInstalled, the others through agents. With Claude Code already
  // connected three candidates are left, in the order Codex, Cursor, Kiro, which the sheet tests
  // below index by.
  return {.agents = {{"claude", {.link = AgentLink::connected, .installed = true}},
                     {"codex", {.installed = true}},
                     {"cursor", {.installed = true}}},
          .userHome = "/home/ann",
          .hookInstalled = {HookAgent::kiro}};
}

// Login services whose registration waits until the test lets it go, then enables the service.
struct HeldServices : LoginServices {
  // Takes the mutex because the model may ask from its worker thread while the test reads on the
  // main one. A service missing from the map throws.
  ServiceStatus status(AppService service) const override {
    std::lock_guard lock(mutex);
    return statuses.at(service);
  }
  // Counts the call and wakes waitForRegistration() before it blocks, so the test learns that the
  // work has begun. The wait gives up the mutex, so status() and registered() still answer
  // meanwhile. It has no time limit: the calling thread stays here until release(). The status
  // changes only after that.
  void registerService(AppService service) const override {
    std::unique_lock lock(mutex);
    ++registrations[service];
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
    statuses[service] = ServiceStatus::enabled;
  }
  void unregisterService(AppService) const override {}
  void openLoginItemsSettings() const override {}

  // One release lets through the call being held and every later one, since nothing sets the flag
  // back.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // True as soon as one registration has begun, also when that was before this call, because the
  // count is tested and not the wake-up. False after ten seconds without one.
  bool waitForRegistration() const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [this] { return !registrations.empty(); });
  }
  // Hands out a copy, so the caller can compare it without holding the mutex.
  std::map<AppService, int> registered() const {
    std::lock_guard lock(mutex);
    return registrations;
  }

  // Guards the two maps and the flag. These members are mutable because LoginServices declares its
  // calls const while this one keeps a record of them.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable std::map<AppService, ServiceStatus> statuses{{AppService::hub, ServiceStatus::notRegistered},
                                                       {AppService::app, ServiceStatus::notRegistered}};
  mutable std::map<AppService, int> registrations;
  bool released = false;
};

}  // namespace

// The tests share a pattern: make a Faced, expose it to a stage, show a piece of QML, shoot it,
// then compare the items found by object name with the model. A Faced is declared before its
// stage, so the stage and its views are destroyed while the face still exists.
class SetupViewsPngTests : public QObject {
  Q_OBJECT

 private slots:
  void setupCardByPhase() {
    // A list because adding to it does not move the elements already there: the stage holds a
    // pointer to the face of the model before until the next is exposed.
    std::list<Faced> models;
    PngStage stage("setup-card");
    struct Case {
      SetupPhase phase;
      QString heading;
      QString explanation;
      QString button;  // empty: none
      // Not compared when there is no button, as the loop goes on before it gets there.
      QString kind;
    };
    const QString start = "Start Velmo Dassik";
    const QString setUp = "Set up Velmo Dassik";
    const Case cases[] = {
        {SetupPhase::legacyInstall, "An older developer install is running",
         "The hub and bridge installed by scripts/hub-service.sh use the same port as this app. Remove them to "
         "continue.",
         QString::fromUtf8("Remove Developer Install\u2026"), "secondary"},
        {SetupPhase::needsSetup, setUp, QString::fromStdString(MacL10n::setupExplanation()), start, "primary"},
        // No desktop here has a Login Items pane to open.
        {SetupPhase::requiresApproval, "Waiting for your approval",
         QString::fromStdString(MacL10n::approvalExplanation()), "", ""},
        {SetupPhase::ready, setUp, QString::fromStdString(MacL10n::setupExplanation()), start, "primary"},
    };
    for (const auto& c : cases) {
      // Each phase is drawn idle and busy. Busy may change nothing but whether the button is
      // enabled: heading, explanation, label and kind are compared both times.
      for (const bool busy : {false, true}) {
        Faced& setup = models.emplace_back(SetupModel::Fixture{.phase = c.phase, .busy = busy});
        setup.expose(stage);
        stage.show("SetupCard { width: 344; setup: fixture }");
        const QString name = QString::fromUtf8(rawValue(c.phase).data()) + (busy ? "-busy" : "");
        // Busy is checked on the button alone, so a card without one gets no second picture.
        if (!busy || !c.button.isEmpty()) stage.shoot(name);

        QCOMPARE(textOf(stage.find("setupHeadingText")), c.heading);
        QCOMPARE(textOf(stage.find("setupExplanation")), c.explanation);
        // In three of the cases the expected explanation comes from MacL10n itself, so the
        // comparison above would pass even if that text were empty. A name that must occur in it
        // rules this out.
        QVERIFY(c.explanation.contains("Velmo Dassik") || c.explanation.contains("scripts/hub-service.sh"));
        const QQuickItem* button = stage.find("setupButton");
        // The button's item exists in every phase, and only its visibility tells whether the card
        // offers one.
        QCOMPARE(button->isVisible(), !c.button.isEmpty());
        if (c.button.isEmpty()) continue;
        QCOMPARE(textOf(button), c.button);
        QCOMPARE(testing::enumKey<Theme::Pill>(button->property("kind")), c.kind);
        QCOMPARE(button->isEnabled(), !busy);
        if (c.phase == SetupPhase::legacyInstall) {
          // The heading of the older install is orange. The colour is compared in light mode.
          QCOMPARE(stage.find("setupHeadingText")->property("color").value<QColor>().rgba(),
                   themeColour(stage, "orange", false).rgba());
        }
      }
    }
  }

  // Remove Developer Install only asks: the removal's plan waits for confirmation.
  void removeLegacyAsksFirst() {
    Faced setup({.phase = SetupPhase::legacyInstall, .legacyLabels = {"io.velmodassik.hub"}});
    PngStage stage("setup-card");
    setup.expose(stage);
    stage.show("SetupCard { width: 344; setup: fixture }");
    stage.click(stage.find("setupButton"));
    // The action waits in the model, and the face gives the same action to QML as a string.
    QCOMPARE(setup.model->confirming(), std::optional(SetupAction::of(SetupAction::Kind::removeLegacy)));
    QCOMPARE(setup.face.confirming(), QString("removeLegacy"));
    QVERIFY(!setup.model->busy());
  }

  // Start hands the work to the model: the click is back while the registration still runs,
  // the button stays disabled meanwhile, and the hub and the app are registered once each.
  void startReturnsAtOnceAndRunsOnce() {
    QTemporaryDir home;
    const fs::path root = home.path().toStdString();
    // A small app folder with an executable script as its command-line tool. Setup is to put a
    // velmo under the home's .velmo/bin, which the last line of this test checks.
    fs::create_directories(root / "app/bin");
    std::ofstream(root / "app/bin/velmo") << "#!/bin/sh\n";
    fs::permissions(root / "app/bin/velmo", fs::perms(0755));
    // Shared between the test and the model's dependencies, so the test can hold and release the
    // very object the worker calls.
    auto services = std::make_shared<HeldServices>();
    SetupDependencies dependencies({
        .paths = SetupPaths(root),
        .services = services,
        .runner = std::make_shared<NoRunner>(),
        .locator = ToolLocator({}),
        .bundledCLI = root / "app/bin/velmo",
        .appURL = root / "app",
        .uid = 501,
        .now = [] { return std::chrono::system_clock::now(); },
    });
    // Tasks are queued on the application, so results reach the model on the main thread once its
    // loop turns.
    auto main = [](SetupModel::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); };
    // The executors must run the work off the main thread: registerService blocks until release(),
    // which this test calls from the main thread, so running it inline would hang.
    Faced setup(std::move(dependencies), SetupModel::Executors::detached(main));
    setup.model->refresh();

    PngStage stage("setup-card");
    setup.expose(stage);
    stage.show("SetupCard { width: 344; setup: fixture }");
    QQuickItem* button = stage.find("setupButton");
    // Set up before the click, so that the one change to busy is counted.
    QSignalSpy busy(&setup.face, &SetupFace::busyChanged);
    stage.click(button);
    QVERIFY(setup.face.busy());
    QCOMPARE(busy.count(), 1);
    QVERIFY(!button->isEnabled());
    // From here the worker is known to be inside a registration, so the second click surely comes
    // while the first is still working.
    QVERIFY(services->waitForRegistration());
    // This click falls on the disabled button. That it started nothing shows in the counts after
    // the release, one for each service.
    stage.click(button);
    QVERIFY(setup.face.busy());
    stage.shoot("starting");

    services->release();
    // The wait keeps the loop turning, which the queued completion needs in order to run.
    QTRY_VERIFY_WITH_TIMEOUT(!setup.face.busy(), 10000);
    QCOMPARE(services->registered(), (std::map<AppService, int>{{AppService::hub, 1}, {AppService::app, 1}}));
    // The refresh after it reads off the main thread.
    QTRY_COMPARE_WITH_TIMEOUT(setup.face.phase(), SetupFace::Phase::ready, 10000);
    QCOMPARE(setup.face.error(), QString());
    // Besides the registrations, the command-line tool must have been put in place.
    QVERIFY(fs::exists(root / ".velmo/bin/velmo"));
  }

  // Covers an error alone, a message alone, both and neither. With both, only the error is shown,
  // in the warning colour. With neither, the view is hidden and its text empty.
  void messagesShowTheErrorFirst() {
    std::list<Faced> models;
    PngStage stage("setup-messages");
    struct Case {
      QString name;
      std::optional<std::string> error, message;
      QString shown;
      // The name of a Theme property, or null when the view is to be hidden.
      const char* colour;
    };
    const std::string failed = "Didn\u2019t work: ~/.codex/hooks.json isn\u2019t valid JSON. Nothing was changed.";
    const std::string needsInstall = MacL10n::needsInstall("~/src/velmo/build", "~/src/velmo/build");
    const Case cases[] = {
        {"error", failed, std::nullopt, QString::fromStdString(failed), "warning"},
        {"needs-install", needsInstall, std::nullopt, QString::fromStdString(needsInstall), "warning"},
        {"message", std::nullopt, "Backup saved to ~/.velmo/backup/codex-hooks.20240102-030405.json",
         "Backup saved to ~/.velmo/backup/codex-hooks.20240102-030405.json", "secondary"},
        {"both", failed, "Backup saved to ~/.velmo/backup/", QString::fromStdString(failed), "warning"},
        {"none", std::nullopt, std::nullopt, "", nullptr},
    };
    for (const auto& c : cases) {
      Faced& setup = models.emplace_back(SetupModel::Fixture{.error = c.error, .message = c.message});
      setup.expose(stage);
      QQuickItem* view = stage.show("SetupMessages { width: 320; setup: fixture }");
      QCOMPARE(view->property("text").toString(), c.shown);
      QCOMPARE(view->isVisible(), c.colour != nullptr);
      if (!c.colour) continue;
      stage.shoot(c.name);
      // Both modes are tried on the same view, so its colour must follow the theme and not be
      // fixed when it is made.
      for (const bool dark : {false, true}) {
        QCOMPARE(view->property("color").value<QColor>().rgba(), themeColour(stage, c.colour, dark).rgba());
      }
    }
  }

  // The plans of real actions: the buttons by chrome, destructive or not, and which lines are
  // set monospaced.
  void confirmationCards() {
    // Codex counts as connected and installed here, so the model can draw up a plan for either
    // direction.
    Faced setup({.agents = {{"codex", {.link = AgentLink::connected, .installed = true}}}});
    PngStage stage("confirmation-card");
    setup.expose(stage);
    struct Case {
      QString action;
      QString chrome;
      bool destructive;
    };
    for (const Case& c : {Case{"connectCodex", "panel", false}, Case{"disconnectCodex", "panel", true},
                          Case{"connectCodex", "sheet", false}, Case{"disconnectCodex", "sheet", true}}) {
      // The panel's card is 344 wide with a margin of 8, the sheet's 460 with a margin of 20.
      const int width = c.chrome == "panel" ? 344 : 460;
      stage.show(QString("ConfirmationCard { width: %1; setup: fixture; action: \"%2\"; chrome: \"%3\" }")
                     .arg(width)
                     .arg(c.action, c.chrome),
                 MacSurface::opaque, c.chrome == "panel" ? 8 : 20);
      const auto shot = stage.shoot(c.action + "-" + c.chrome);
      // The plan is asked of the model and not written out here, so the test checks that the card
      // shows the plan faithfully, whatever its wording. The action's name must be one parseAction
      // knows, as the result is used unchecked.
      const SetupPlan plan = setup.model->plan(*SetupFace::parseAction(c.action));
      QCOMPARE(plan.destructive, c.destructive);
      QCOMPARE(textOf(stage.find("planTitle")), QString::fromStdString(plan.title));
      const auto lines = stage.findAll("bulletLine");
      QCOMPARE(lines.size(), qsizetype(plan.lines.size()));
      for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(textOf(lines[i]), QString::fromStdString(plan.lines[i]));
        // A line is monospaced exactly when it contains an equals sign with a space on both sides.
        QCOMPARE(monospaced(lines[i]), plan.lines[i].find(" = ") != std::string::npos);
      }
      // Without this the loop above would also pass on a plan with no monospaced line at all.
      if (c.action == "connectCodex") QVERIFY(std::ranges::any_of(lines, monospaced));

      const bool panel = c.chrome == "panel";
      // The card holds the buttons of both chromes and shows one pair, so the other chrome's
      // confirm is found too and must be hidden.
      QQuickItem* confirm = stage.find(panel ? "pillConfirm" : "sheetConfirm");
      QVERIFY(confirm->isVisible());
      QCOMPARE(textOf(confirm), QString::fromStdString(plan.confirm));
      QCOMPARE(textOf(stage.find(panel ? "pillCancel" : "sheetCancel")), QString("Cancel"));
      QVERIFY(!stage.find(panel ? "sheetConfirm" : "pillConfirm")->isVisible());
      // The colours are taken from the pictures already shot, which themeColour() can't alter when
      // it switches the stage's appearance.
      for (const auto& [image, dark] : {std::pair{shot.light, false}, std::pair{shot.dark, true}}) {
        // Samples halfway across and 2 below the top edge, to meet the button's fill and not its
        // label. The tolerance of 4 allows for small differences in drawing.
        const QColor fill = stage.pixel(image, confirm, QPointF(confirm->width() / 2, 2));
        const QColor red = themeColour(stage, "red", dark);
        const QColor accent = themeColour(stage, "accent", dark);
        QVERIFY2(near(fill, c.destructive ? red : accent, 4),
                 qPrintable(c.action + " " + c.chrome + " " + fill.name()));
      }
      if (panel) {
        // The kind is read in the panel alone, where the confirm is a pill.
        QCOMPARE(testing::enumKey<Theme::Pill>(confirm->property("kind")),
                 QString(c.destructive ? "destructive" : "primary"));
      }
    }
  }

  // Plans as the card is given them: none of lines, many, and the line rule.
  void planCards() {
    PngStage stage("plan-card");
    for (const QString chrome : {"panel", "sheet"}) {
      stage.show(
          QString("PlanCard { width: 344; chrome: \"%1\"; title: \"Remove the older install?\"; confirm: \"Remove\" }")
              .arg(chrome));
      stage.shoot("no-lines-" + chrome);
      const QQuickItem* title = stage.find("planTitle");
      const QQuickItem* cancel = stage.find(chrome == "panel" ? "pillCancel" : "sheetCancel");
      // The top of Cancel in the title's own coordinates, less the title's height, is the space
      // between the two. With no lines to show, that must be 10 in the panel and 14 + 4 = 18 in
      // the sheet, with no room left for an empty list.
      const qreal gap = cancel->mapToItem(title, QPointF(0, 0)).y() - title->height();
      QCOMPARE(gap, chrome == "panel" ? 10.0 : 14.0 + 4.0);
    }

    // Thirty lines are more than the sheet's scroll area holds, and each has quotes and an equals
    // sign.
    QStringList thirty;
    for (int i = 1; i <= 30; ++i)
      thirty << QString("hooks.Event%1 = '~/.velmo/bin/velmo' hook codex --wait 120").arg(i);
    stage.show("PlanCard { width: 460; chrome: \"sheet\"; title: \"Connect Codex?\"; confirm: \"Connect\"; lines: " +
                   listOf(thirty) + " }",
               MacSurface::opaque, 20);
    stage.shoot("thirty-lines");
    auto* scroll = stage.find("planScroll");
    // The area stops growing at 340 and scrolls the rest, so the content is taller than it and the
    // bar shows.
    QCOMPARE(scroll->height(), 340.0);
    QVERIFY(scroll->property("contentHeight").toReal() > 340);
    QVERIFY(stage.find("scrollBar")->isVisible());
    QCOMPARE(stage.findAll("bulletLine").size(), 30);
    QPoint inside = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2)).toPoint();
    // The position is given both in the window and on the screen, as the event requires. An angle
    // of -360 is three notches of 120 downwards.
    QWheelEvent wheel(inside, stage.window().mapToGlobal(inside), QPoint(), QPoint(0, -360), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&stage.window(), &wheel);
    // The view may move over several frames, so the new position is awaited.
    QTRY_VERIFY(scroll->property("contentY").toReal() > 0);
    stage.shoot("thirty-lines-scrolled");

    // " = " with a space on both sides; the arrow counts in connect-many's details alone.
    const QStringList lines = {"version = 1", "a=b", "a= b", "x = ", "hooks.stop \u2192 velmo", "plain words"};
    stage.show("PlanCard { width: 344; title: \"Lines\"; confirm: \"OK\"; lines: " + listOf(lines) + " }");
    stage.shoot("line-fonts");
    const auto shown = stage.findAll("bulletLine");
    // One answer for each line above. "a= b" fails for want of a space before the sign. "x = "
    // passes although nothing follows, as the trailing space is there. The arrow leaves its line
    // plain in this card.
    const std::vector<bool> mono = {true, false, false, true, false, false};
    for (qsizetype i = 0; i < shown.size(); ++i) QVERIFY2(monospaced(shown[i]) == mono[i], qPrintable(lines[i]));
    // A QFont keeps whole pixels, so 11.5 reads back as qRound(11.5) = 12, the same number as for
    // the plain line.
    QCOMPARE(shown[0]->property("font").value<QFont>().pixelSize(), qRound(11.5));
    QCOMPARE(shown[1]->property("font").value<QFont>().pixelSize(), 12);
  }

  // Cancel and Escape clear the waiting action; confirm in the panel runs it.
  void cancelClearsConfirming() {
    // Kept in a list so that each face stays at its address while the next model is added.
    std::list<Faced> models;
    PngStage stage("confirmation-card");
    for (const QString chrome : {"panel", "sheet"}) {
      for (const bool byKey : {false, true}) {
        // Escape is tried in the sheet only, which leaves three runs: Cancel in the panel, and
        // Cancel and Escape in the sheet.
        if (chrome == "panel" && byKey) continue;
        Faced& setup = models.emplace_back(
            SetupModel::Fixture{.confirming = SetupAction::with(SetupAction::Kind::connectAgent, "codex")});
        setup.expose(stage);
        // Counts from before the click or key, so that clearing the action must tell the views
        // once and no more.
        QSignalSpy told(&setup.face, &SetupFace::confirmingChanged);
        stage.show("ConfirmationCard { width: 344; setup: fixture; action: fixture.confirming; chrome: \"" + chrome +
                   "\" }");
        QCOMPARE(setup.face.confirming(), QString("connectCodex"));
        if (byKey) {
          QTest::keyClick(&stage.window(), Qt::Key_Escape);
        } else {
          stage.click(stage.find(chrome == "panel" ? "pillCancel" : "sheetCancel"));
        }
        QCOMPARE(setup.model->confirming(), std::nullopt);
        QCOMPARE(setup.face.confirming(), QString());
        QCOMPARE(told.count(), 1);
      }
    }
  }

  // While busy the sheet's confirm is disabled; the panel's buttons stay enabled (the model
  // turns a second confirm away).
  void busyConfirmation() {
    // The action already waits when the card appears, and other work is marked as running.
    Faced setup({.confirming = SetupAction::with(SetupAction::Kind::connectAgent, "codex"), .busy = true});
    PngStage stage("confirmation-card");
    setup.expose(stage);
    stage.show("ConfirmationCard { width: 460; setup: fixture; action: \"connectCodex\"; chrome: \"sheet\" }",
               MacSurface::opaque, 20);
    stage.shoot("busy-sheet");
    QVERIFY(!stage.find("sheetConfirm")->isEnabled());
    QVERIFY(stage.find("sheetCancel")->isEnabled());
    stage.show("ConfirmationCard { width: 344; setup: fixture; action: \"connectCodex\"; chrome: \"panel\" }");
    QVERIFY(stage.find("pillConfirm")->isEnabled());
    // The button takes the click, but a busy model must not start the action. That it is still
    // waiting afterwards shows the confirm was turned away.
    stage.click(stage.find("pillConfirm"));
    QCOMPARE(setup.model->confirming(), std::optional(SetupAction::with(SetupAction::Kind::connectAgent, "codex")));
  }

  void connectSheet() {
    auto fixture = threeCandidates();
    // Cursor starts unticked, so the plan holds two of the three candidates, Codex and Kiro.
    fixture.connectUnchecked = {"cursor"};
    Faced setup(fixture);
    PngStage stage("connect-sheet");
    setup.expose(stage);
    // The testers watch both lists for the rest of this test and report a failure whenever a
    // change breaks the rules of an item model, such as rows inserted without notice.
    QAbstractItemModelTester planTester(setup.face.connectPlanAgents());
    QAbstractItemModelTester candidateTester(setup.face.connectCandidates());

    // Not editable: the plan's agents only, no check boxes, one divider, flush.
    stage.show("ConnectSheet { width: 460; setup: fixture }", MacSurface::opaque, 20);
    stage.shoot("fixed");
    QCOMPARE(textOf(stage.find("connectTitle")), QString("Connect 2 agents?"));
    QCOMPARE(stage.findAll("agentBody").size(), 2);
    QVERIFY(std::ranges::none_of(stage.findAll("agentCheck"), &QQuickItem::isVisible));
    auto dividers = stage.findAll("agentDivider");
    // A divider stands between rows, so two rows show one and the three further down show two. The
    // item for the last row exists but is hidden.
    QCOMPARE(std::ranges::count_if(dividers, &QQuickItem::isVisible), 1);
    QCOMPARE(dividers.first()->x(), 0.0);
    QVERIFY(!stage.find("details")->isVisible());
    QVERIFY(stage.find("connectConfirm")->isEnabled());

    // Editable: every candidate, the unticked one dimmed, dividers 28 in.
    stage.show("ConnectSheet { width: 460; setup: fixture; editsSelection: true }", MacSurface::opaque, 20);
    stage.shoot("editing");
    auto bodies = stage.findAll("agentBody");
    // All three candidates have a row here, while the plan still has two. Index 1 is Cursor in the
    // bodies and the checks alike.
    QCOMPARE(bodies.size(), 3);
    QCOMPARE(bodies[0]->opacity(), 1.0);
    QCOMPARE(bodies[1]->opacity(), 0.45);
    auto checks = stage.findAll("agentCheck");
    QVERIFY(std::ranges::all_of(checks, &QQuickItem::isVisible));
    QCOMPARE(checks[1]->property("checked").toBool(), false);
    dividers = stage.findAll("agentDivider");
    QCOMPARE(std::ranges::count_if(dividers, &QQuickItem::isVisible), 2);
    QVERIFY(!dividers.last()->isVisible());
    QCOMPARE(dividers.first()->x(), 28.0);

    // Ticking Cursor: one row more in the plan, none rebuilt.
    QSignalSpy resets(setup.face.connectPlanAgents(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(setup.face.connectPlanAgents(), &QAbstractItemModel::rowsInserted);
    stage.click(checks[1]);
    QVERIFY(setup.model->isChecked("cursor"));
    // The items found before the click are used again here. That works because ticking leaves the
    // candidates' rows in place. If they were rebuilt, these pointers would dangle.
    QCOMPARE(bodies[1]->opacity(), 1.0);
    QCOMPARE(checks[1]->property("checked").toBool(), true);
    QCOMPARE(textOf(stage.find("connectTitle")), QString("Connect 3 agents?"));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(resets.count(), 0);

    // Nothing ticked: confirm is disabled, Cancel is not.
    for (QQuickItem* check : checks) stage.click(check);
    // All three were ticked by now, so the one click on each has unticked them all. The plan
    // shrinks to nothing by removing rows, which the reset count below confirms.
    QCOMPARE(setup.face.connectPlanAgents()->count(), 0);
    stage.shoot("none-ticked");
    QVERIFY(!stage.find("connectConfirm")->isEnabled());
    QVERIFY(stage.find("connectCancel")->isEnabled());
    QCOMPARE(resets.count(), 0);
  }

  void connectSheetDetails() {
    Faced setup(threeCandidates());
    // Made beside the first one and before the stage, so that it too outlives the view shown at
    // the end.
    Faced busy({.agents = {{"codex", {.installed = true}}}, .busy = true});
    PngStage stage("connect-sheet");
    setup.expose(stage);
    stage.show("ConnectSheet { width: 460; setup: fixture; detailsOpen: true; scrollCap: 440 }", MacSurface::opaque,
               20);
    stage.shoot("details-open");
    QVERIFY(stage.find("details")->isVisible());
    const auto scroll = stage.find("connectScroll");
    // With the details open the content is taller than the cap given as scrollCap, so the area is
    // exactly 440 high and has a bar.
    QCOMPARE(scroll->height(), 440.0);
    QVERIFY(stage.find("scrollBar")->isVisible());
    const auto lists = stage.findAll("detailLines");
    // One list of lines for each agent in the plan. Nothing is unticked in this fixture, so there
    // are three.
    QCOMPARE(lists.size(), 3);
    bool someMonospaced = false;
    for (QQuickItem* list : lists) {
      for (QQuickItem* line : itemsNamed(list, "bulletLine")) {
        const QString text = textOf(line);
        // Here an arrow with spaces around it makes a line monospaced as well, unlike in the plan
        // card. Monospaced lines are set at 11 and the others at 10.
        const bool wanted = text.contains(" = ") || text.contains(QString::fromUtf8(" \u2192 "));
        QVERIFY2(monospaced(line) == wanted, qPrintable(text));
        QCOMPARE(line->property("font").value<QFont>().pixelSize(), wanted ? 11 : 10);
        someMonospaced |= wanted;
      }
    }
    // Makes sure the loop met at least one monospaced line and did not pass on plain ones only.
    QVERIFY(someMonospaced);
    // The toggle closes them.
    stage.click(stage.find("detailsToggle"));
    QVERIFY(!stage.find("details")->isVisible());
    // Without the details the content no longer fills the cap, and the area shrinks to fit it.
    QVERIFY(scroll->height() < 440);

    // Busy: confirm disabled.
    busy.expose(stage);
    stage.show("ConnectSheet { width: 460; setup: fixture }", MacSurface::opaque, 20);
    QVERIFY(!stage.find("connectConfirm")->isEnabled());
  }

  // The card of connectChecked is the connect-many sheet, details closed, capped at 440, in
  // either chrome; its confirm connects the ticked agents.
  void confirmationOfConnectChecked() {
    std::list<Faced> models;
    PngStage stage("confirmation-card");
    for (const QString chrome : {"panel", "sheet"}) {
      Faced& setup = models.emplace_back(threeCandidates());
      setup.expose(stage);
      stage.show(
          "ConfirmationCard { width: 460; setup: fixture; action: \"connectChecked\"; chrome: \"" + chrome + "\" }",
          MacSurface::opaque, 20);
      stage.shoot("connect-checked-" + chrome);
      QCOMPARE(textOf(stage.find("connectTitle")), QString("Connect 3 agents?"));
      QVERIFY(!stage.find("details")->isVisible());
      // The cap is read as a property because, with the details closed, the area's height is that
      // of its content and would not show it.
      QCOMPARE(stage.find("connectScroll")->property("cap").toReal(), 440.0);
      // The plain plan's confirm is part of the card but must stay hidden while the connect-many
      // sheet takes its place. The check boxes are hidden too, since the card does not let the
      // selection be edited.
      QVERIFY(!stage.find("pillConfirm")->isVisible());
      QVERIFY(std::ranges::none_of(stage.findAll("agentCheck"), &QQuickItem::isVisible));
    }
  }

  void checklistHeader() {
    std::list<Faced> models;
    PngStage stage("checklist");
    const std::string reason = "~/.cursor/hooks.json isn\u2019t valid JSON. Nothing was changed.";
    struct Case {
      QString name;
      // An entry is an agent and the reason it failed, with nullopt for one that was connected. In
      // the last case codex and hermes have none and cursor has one, hence two connected and one
      // failure line.
      std::vector<ConnectReport::Entry> entries;
      bool showsHide;
      QString header;  // empty: no header label
    };
    const Case cases[] = {
        {"none-connected", {{"cursor", reason}}, false, ""},
        {"none-connected-hide", {{"cursor", reason}}, true, ""},
        {"one-connected", {{"codex", std::nullopt}, {"cursor", reason}}, true, "1 agent connected"},
        {"two-connected",
         {{"codex", std::nullopt}, {"cursor", reason}, {"hermes", std::nullopt}},
         false,
         "2 agents connected"},
    };
    for (const auto& c : cases) {
      Faced& setup = models.emplace_back(SetupModel::Fixture{.connectReport = ConnectReport(c.entries)});
      setup.expose(stage);
      stage.show(QString("ConnectChecklist { width: 440; setup: fixture; showsHide: %1 }")
                     .arg(c.showsHide ? "true" : "false"));
      stage.shoot(c.name);
      QCOMPARE(stage.find("doneTitle")->isVisible(), !c.header.isEmpty());
      if (!c.header.isEmpty()) QCOMPARE(textOf(stage.find("doneTitleText")), c.header);
      QCOMPARE(stage.find("hideReport")->isVisible(), c.showsHide);
      // The row is there for the label or for Hide. The first case has neither and drops the row,
      // and the second keeps it for Hide alone.
      QCOMPARE(stage.find("checklistHeader")->isVisible(), c.showsHide || !c.header.isEmpty());
      const auto failures = stage.findAll("failureLine");
      // Cursor is the one failure in each of the cases, so a single line is expected, with its
      // name put before the reason.
      QCOMPARE(texts(failures),
               std::vector<QString>{QString::fromStdString("Cursor wasn\u2019t connected: " + reason)});
      QCOMPARE(failures.first()->property("color").value<QColor>().rgba(), themeColour(stage, "warning", false).rgba());
      // Steps only for the agents connected: none without them, and then no heading either.
      const bool steps = c.header != "";
      QCOMPARE(stage.find("stepsLeft")->isVisible(), steps);
      QCOMPARE(stage.findAll("stepText").isEmpty(), !steps);
    }
  }

  void checklistSteps() {
    // All three connected, so the checklist is made of steps and has no failures.
    Faced setup({.connectReport = ConnectReport(
                     {{"codex", std::nullopt}, {"hermes", std::nullopt}, {"antigravity", std::nullopt}})});
    PngStage stage("checklist");
    setup.expose(stage);
    stage.show("ConnectChecklist { width: 440; setup: fixture; showsHide: true }");
    stage.shoot("steps");
    QCOMPARE(textOf(stage.find("stepsLeft")), QString("To finish, on your side:"));
    auto commands = stage.findAll("stepCommand");
    QCOMPARE(commands.size(), 3);
    // Antigravity's step has nothing to copy.
    QVERIFY(commands[0]->isVisible() && commands[1]->isVisible() && !commands[2]->isVisible());
    auto copies = stage.findAll("copyButton");
    // The third button exists and has its label although its command is hidden, so the lists of
    // labels below have three entries.
    QCOMPARE(texts(copies), (std::vector<QString>{"Copy", "Copy", "Copy"}));
    QSignalSpy resets(setup.face.connectSteps(), &QAbstractItemModel::modelReset);

    stage.click(copies[0]);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("/hooks"));
    // At most one step reads "Copied". Copying the second turns the first back to "Copy", since
    // the clipboard no longer holds its command.
    QCOMPARE(texts(copies), (std::vector<QString>{"Copied", "Copy", "Copy"}));
    stage.shoot("copied-codex");
    stage.click(copies[1]);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("hermes gateway restart"));
    QCOMPARE(texts(copies), (std::vector<QString>{"Copy", "Copied", "Copy"}));
    stage.shoot("copied-hermes");

    // Done dims the step to 0.5 and lightens its card; a second click undoes it.
    const auto bodies = stage.findAll("stepBody");
    const auto dones = stage.findAll("stepDone");
    stage.click(dones[0]);
    // The click must reach the report in the model, not just change how the row looks.
    QVERIFY(setup.model->connectReport()->steps[0].done);
    QCOMPARE(bodies[0]->opacity(), 0.5);
    QCOMPARE(bodies[1]->opacity(), 1.0);
    QCOMPARE(dones[0]->property("checked").toBool(), true);
    const auto card = bodies[0]->parentItem();
    // The card's alpha falls from 0.09 to 0.04 when its step is done. The margin of 0.002 is just
    // over half of 1/255, so an alpha rounded to eight bits still passes.
    QVERIFY(qAbs(card->property("color").value<QColor>().alphaF() - 0.04) < 0.002);
    QVERIFY(qAbs(bodies[1]->parentItem()->property("color").value<QColor>().alphaF() - 0.09) < 0.002);
    // "Copied" stays where it was.
    QCOMPARE(texts(copies), (std::vector<QString>{"Copy", "Copied", "Copy"}));
    stage.shoot("codex-done");
    stage.click(dones[0]);
    QVERIFY(!setup.model->connectReport()->steps[0].done);
    QCOMPARE(bodies[0]->opacity(), 1.0);
    // Marking steps done changed rows without a reset, which is why the items found at the start
    // could be used throughout and "Copied" kept its place.
    QCOMPARE(resets.count(), 0);

    stage.click(stage.find("hideReport"));
    // Hide drops the report from the model, and the list of steps empties with it.
    QVERIFY(!setup.face.hasConnectReport());
    QCOMPARE(setup.face.connectSteps()->count(), 0);
  }

  // A refresh changes many fields at once: the rows and plans made of them are made again once,
  // and a field that kept its value tells nobody.
  void refreshUpdatesOnce() {
    Faced setup(threeCandidates());
    QCOMPARE(setup.face.connectCandidates()->count(), 3);
    // The spies start after the face has filled its rows, so they see only what the refresh does.
    QSignalSpy remade(&setup.face, &SetupFace::modelChanged);
    QSignalSpy phase(&setup.face, &SetupFace::phaseChanged);
    QSignalSpy resets(setup.face.connectCandidates(), &QAbstractItemModel::modelReset);
    // Nothing is installed under the preview's home: no candidate is left, once the loop turns.
    setup.model->refresh();
    // The rows still stand right after the call. The face remakes them later, in one go, when the
    // event loop turns.
    QCOMPARE(setup.face.connectCandidates()->count(), 3);
    QTRY_COMPARE(remade.count(), 1);
    // One more turn of the loop gives a second, unwanted signal the chance to arrive before the
    // count is checked again.
    QCoreApplication::processEvents();
    QCOMPARE(remade.count(), 1);
    QCOMPARE(setup.face.connectCandidates()->count(), 0);
    // The phase was the same before and after, so it must not be announced, although other fields
    // changed.
    QCOMPARE(phase.count(), 0);
    QCOMPARE(resets.count(), 0);
  }

  // The lists turn into each other by removals, moves, insertions and changes, never a reset.
  void keyedListUpdates() {
    using Rows = QList<KeyedListModel::Row>;
    // Builds rows from pairs of key and value, so that each case below fits on a line.
    const auto rows = [](std::initializer_list<std::pair<const char*, int>> list) {
      Rows out;
      for (const auto& [key, value] : list) out.append({QString(key), value});
      return out;
    };
    struct Case {
      const char* name;
      Rows before, after;
    };
    const Case cases[] = {
        {"insert in the middle", rows({{"a", 1}, {"c", 1}}), rows({{"a", 1}, {"b", 1}, {"c", 1}})},
        {"remove first and last", rows({{"a", 1}, {"b", 1}, {"c", 1}}), rows({{"b", 1}})},
        {"reorder", rows({{"a", 1}, {"b", 1}, {"c", 1}}), rows({{"c", 1}, {"a", 1}, {"b", 1}})},
        {"change a value", rows({{"a", 1}, {"b", 1}}), rows({{"a", 1}, {"b", 2}})},
        {"everything new", rows({{"a", 1}}), rows({{"x", 1}, {"y", 2}})},
        {"to empty", rows({{"a", 1}, {"b", 1}}), Rows()},
        {"a key twice keeps the first", Rows(), rows({{"a", 1}, {"a", 2}})},
    };
    for (const auto& c : cases) {
      KeyedListModel list({"key", "value"});
      // Checks the signals of each change against the rules of an item model, which would catch a
      // wrong row number even when the final rows are right.
      QAbstractItemModelTester tester(&list);
      list.update(c.before);
      // The spies come after the first update, so they count only the step from before to after.
      QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
      QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
      QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
      list.update(c.after);
      // The result must equal the given rows, save where a key occurs twice: of a with 1 and a
      // with 2, only the first is kept.
      Rows expected = c.after;
      if (std::string_view(c.name) == "a key twice keeps the first") expected = rows({{"a", 1}});
      QVERIFY2(list.rows() == expected, c.name);
      QCOMPARE(resets.count(), 0);
      if (std::string_view(c.name) == "change a value") {
        // Changing b from 1 to 2 is told as one changed row and no insertion. The value is read
        // back under Qt::UserRole + 1, being the second of the two names given to the list.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(list.data(list.index(1), Qt::UserRole + 1).toInt(), 2);
      }
      // Going from a, b, c to c, a, b must move rows that are already there. An insertion would
      // mean that a row was removed and made anew, losing the state of its view.
      if (std::string_view(c.name) == "reorder") QCOMPARE(inserted.count(), 0);
    }
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::SetupViewsPngTests)
#include "SetupViewsPngTests.moc"
