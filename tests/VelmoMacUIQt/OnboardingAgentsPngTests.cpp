// The onboarding's agents page drawn offscreen, light and dark, over the setup model of fixture
// home folders (detection as the app does it) and over preview models: which agents are
// listed and how, the note under them, the connect sheet and an inline confirmation.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingFace.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QQmlContext>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::PngStage;
using Step = OnboardingModel::Step;

const MacModel::Executors immediate{nullptr, [](MacModel::Task task) { task(); }};

// The agents page over a setup model, shown as `fixture`.
struct Onboarded {
  Onboarded(const Onboarded&) = delete;
  explicit Onboarded(std::unique_ptr<SetupModel> made)
      : mac(MacModel::fixture({}, immediate)),
        setup(std::move(made)),
        model(OnboardingModel::fixture(Step::agents, *mac, *setup)),
        face(*model) {}
  QQuickItem* show(PngStage& stage) {
    stage.engine().rootContext()->setContextProperty("fixture", &face);
    QQuickItem* out = stage.show("OnboardingView { face: fixture }", MacSurface::opaque, 0);
    QCoreApplication::processEvents();
    return out;
  }
  QStringList listed() const {
    QStringList out;
    for (const QVariant& row : face.agentRows()) out << row.toMap()["agent"].toString();
    return out;
  }

  std::unique_ptr<MacModel> mac;
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<OnboardingModel> model;
  OnboardingFace face;
};

// The app's setup model over a home folder, with nothing on the PATH.
std::unique_ptr<SetupModel> inHome(const fs::path& home) {
  EnvironmentMap environment;
  environment["HOME"] = home.string();
  environment["PATH"] = (home / "no-tools").string();
  auto out = std::make_unique<SetupModel>(SetupDependencies::live(home / "no-bundle", environment),
                                          SetupModel::Executors::inlined());
  out->refresh();
  return out;
}

bool shows(PngStage& stage, const char* name) {
  QQuickItem* item = stage.find(name);
  return item && item->isVisible();
}

const QStringList notInstalledFive{"claude", "hermes", "codex", "antigravity", "cursor"};

class OnboardingAgentsPngTests : public QObject {
  Q_OBJECT

 private slots:
  void homes() {
    struct Case {
      const char* name;
      std::function<void(const fs::path&)> prepare;
      QStringList listed;
      QString note;
    };
    const std::vector<Case> cases = {
        {"nothing installed", [](const fs::path&) {}, notInstalledFive,
         "No coding agent found on this computer yet. You can connect one later in Settings > Agents."},
        {"kiro folder alone", [](const fs::path& home) { fs::create_directories(home / ".kiro"); }, notInstalledFive,
         "No coding agent found on this computer yet. You can connect one later in Settings > Agents."},
        {"codex to connect",
         [](const fs::path& home) { fs::create_directories(home / ".codex"); },
         {"codex", "claude", "hermes", "antigravity", "cursor"},
         {}},
    };
    std::list<QTemporaryDir> folders;
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-agents");
    for (const Case& c : cases) {
      const fs::path home = folders.emplace_back().path().toStdString();
      c.prepare(home);
      Onboarded& onboarding = shown.emplace_back(inHome(home));
      onboarding.show(stage);
      QStringList sorted = onboarding.listed();
      QStringList expected = c.listed;
      // The not-installed pass keeps the setup model's order; compare as sets past the first.
      QCOMPARE(QSet<QString>(sorted.begin(), sorted.end()), QSet<QString>(expected.begin(), expected.end()));
      QCOMPARE(stage.findAll("agentRow").size(), c.listed.size());
      int dividers = 0;
      for (QQuickItem* divider : stage.findAll("agentDivider")) dividers += divider->isVisible();
      QCOMPARE(dividers, int(c.listed.size()) - 1);
      QCOMPARE(shows(stage, "note"), !c.note.isEmpty());
      if (!c.note.isEmpty()) QCOMPARE(stage.find("note")->property("text").toString(), c.note);
      for (QQuickItem* row : stage.findAll("agentRow")) {
        const bool notInstalled =
            testing::enumKey<OnboardingFace::AgentStatus>(row->property("status")) == "notInstalled";
        QQuickItem* chip = nullptr;
        for (QQuickItem* child : row->childItems()) {
          if (child->objectName() == "agentChip") chip = child;
        }
        QVERIFY(chip);
        QCOMPARE(chip->opacity(), notInstalled ? 0.55 : 1.0);
      }
      if (QString(c.name) == "codex to connect") {
        QCOMPARE(onboarding.listed().front(), QString("codex"));
        QVERIFY(shows(stage, "agentCheck"));
        QCOMPARE(stage.find("agentCheck")->property("checked").toBool(), true);
      }
      stage.shoot(c.name);
    }
  }

  // Every installed agent connected: only a connected row and the not-installed ones, nothing
  // to tick, and Back and Next in the footer.
  void allConnected() {
    std::list<Onboarded> shown;
    PngStage stage("onboarding-agents-connected");
    SetupModel::Fixture fixture;
    fixture.agents["claude"] = {.link = AgentLink::connected, .installed = true};
    Onboarded& onboarding = shown.emplace_back(SetupModel::fixture(fixture));
    onboarding.show(stage);
    QCOMPARE(onboarding.listed().front(), QString("claude"));
    QCOMPARE(stage.find("note")->property("text").toString(),
             QString("Every agent found on this computer is connected."));
    QVERIFY(!shows(stage, "agentCheck"));
    QStringList buttons;
    for (QQuickItem* child : stage.find("footer")->childItems()) {
      if (child->isVisible() && !child->objectName().isEmpty()) buttons << child->objectName();
    }
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"back", "next", "skip"}));
    stage.shoot("all-connected");
  }

  // Connect… opens the sheet, 520 wide; a click beside it clears the pending connection.
  // Another pending action shows inline in place of the list.
  void confirmations() {
    QTemporaryDir folder;
    const fs::path home = folder.path().toStdString();
    fs::create_directories(home / ".codex");
    std::list<Onboarded> shown;
    PngStage stage("onboarding-agents-confirm");
    Onboarded& onboarding = shown.emplace_back(inHome(home));
    onboarding.show(stage);
    onboarding.face.connect();
    QCoreApplication::processEvents();
    QVERIFY(shows(stage, "connectSheet"));
    QCOMPARE(stage.find("sheetCard")->width(), 520.0);
    QVERIFY(shows(stage, "agentList"));
    stage.shoot("sheet");
    QQuickItem* sheet = stage.find("connectSheet");
    QTest::mouseClick(&stage.window(), Qt::LeftButton, {}, sheet->mapToScene(QPointF(2, 2)).toPoint());
    QCOMPARE(onboarding.setup->confirming().has_value(), false);
    QVERIFY(!shows(stage, "connectSheet"));

    // Asked elsewhere, as from the settings window: Codex's own connection.
    for (const SettingsAgent& row : onboarding.setup->settingsAgents()) {
      if (row.agent == "codex") onboarding.setup->ask(*row.connect);
    }
    QCoreApplication::processEvents();
    QVERIFY(shows(stage, "inlineConfirmation"));
    QVERIFY(stage.find("inlineConfirmation")->height() > 60);
    QVERIFY(!shows(stage, "agentList"));
    QVERIFY(!shows(stage, "connectSheet"));
    stage.shoot("inline");
  }

  // Several agents with their exact changes open: the sheet still fits the window, over its
  // header and footer, and its middle scrolls; Cancel and Connect stay whole and take clicks.
  void connectSheetWithItsDetailsFitsTheWindow() {
    QTemporaryDir folder;
    const fs::path home = folder.path().toStdString();
    for (const char* agent : {".codex", ".claude", ".gemini", ".cursor"}) fs::create_directories(home / agent);
    std::list<Onboarded> shown;
    PngStage stage("onboarding-agents-confirm");
    Onboarded& onboarding = shown.emplace_back(inHome(home));
    QQuickItem* view = onboarding.show(stage);
    onboarding.face.connect();
    QCoreApplication::processEvents();
    QVERIFY(shows(stage, "connectSheet"));
    stage.click(stage.find("detailsToggle"));
    QVERIFY(shows(stage, "details"));
    stage.shoot("sheet-details");

    const QRectF window(QPointF(0, 0), view->size());
    const auto frameOf = [&](const char* name) {
      const QQuickItem* item = stage.find(name);
      return QRectF(item->mapToItem(view, QPointF(0, 0)), item->size());
    };
    const QRectF card = frameOf("sheetCard");
    QVERIFY2(window.contains(card), qPrintable(QString("card at %1, %2 high").arg(card.y()).arg(card.height())));
    for (const char* part : {"connectTitle", "connectCancel", "connectConfirm"}) {
      QVERIFY2(card.contains(frameOf(part)), part);
    }
    // The sheet is over the header and the footer: nothing of theirs is drawn on it.
    QVERIFY(stage.find("connectSheet")->mapToItem(view, QPointF(0, 0)) == QPointF(0, 0));
    QCOMPARE(stage.find("connectSheet")->size(), view->size());
    const QQuickItem* scroll = stage.find("connectScroll");
    QVERIFY(scroll->property("contentHeight").toDouble() > scroll->height());
    stage.click(stage.find("connectCancel"));
    QVERIFY(!onboarding.setup->confirming().has_value());
  }
};

}  // namespace
}  // namespace velmo

VELMO_PNG_MAIN(velmo::OnboardingAgentsPngTests)
#include "OnboardingAgentsPngTests.moc"
