// The onboarding window's frame drawn offscreen over fixture models, light and dark: each of the
// five steps with its dots, the footer of each step, and clicks and Return reaching the model.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Onboarding/OnboardingFace.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QQmlContext>
#include <QtTest/QTest>

#include <list>
#include <memory>
#include <vector>

namespace velmo {
namespace {

using testing::near;
using testing::PngStage;
using Step = OnboardingModel::Step;

// A fixture onboarding over fixture main and setup models, shown to the views as `fixture`.
struct Onboarded {
  Onboarded(const Onboarded&) = delete;
  explicit Onboarded(Step step, const SetupModel::Fixture& setupFixture = {})
      : mac(MacModel::fixture({}, {nullptr, [](MacModel::Task task) { task(); }})),
        setup(SetupModel::fixture(setupFixture)),
        model(OnboardingModel::fixture(step, *mac, *setup)),
        face(*model) {
    model->setOnClose([this] { ++closes; });
  }
  QQuickItem* show(PngStage& stage) {
    stage.engine().rootContext()->setContextProperty("fixture", &face);
    return stage.show("OnboardingView { face: fixture }", MacSurface::opaque, 0);
  }

  std::unique_ptr<MacModel> mac;
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<OnboardingModel> model;
  OnboardingFace face;
  int closes = 0;
};

QColor accent(PngStage& stage) {
  QObject* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
  return theme->property("accent").value<QColor>();
}

// The footer's shown buttons, left to right, by objectName.
QStringList shownButtons(PngStage& stage) {
  QQuickItem* footer = stage.find("footer");
  QList<QQuickItem*> buttons;
  for (QQuickItem* child : footer->childItems()) {
    if (child->isVisible() && !child->objectName().isEmpty()) buttons << child;
  }
  std::sort(buttons.begin(), buttons.end(), [](QQuickItem* a, QQuickItem* b) { return a->x() < b->x(); });
  QStringList out;
  for (const QQuickItem* button : buttons) out << button->objectName();
  return out;
}

QString defaultButton(PngStage& stage) {
  return stage.find("footer")->property("defaultButton").value<QQuickItem*>()->objectName();
}

// The preview home with every candidate it has unticked.
SetupModel::Fixture nothingTicked() {
  SetupModel::Fixture out;
  for (const SettingsAgent& row : SetupModel::fixture(out)->connectCandidates()) out.connectUnchecked.insert(row.agent);
  return out;
}

// Codex and Cursor installed and not connected: both ticked, and nothing else.
SetupModel::Fixture twoTicked() {
  SetupModel::Fixture out = nothingTicked();
  out.agents["codex"].installed = true;
  out.agents["cursor"].installed = true;
  return out;
}

class OnboardingViewsPngTests : public QObject {
  Q_OBJECT

 private slots:
  // Each step from the fixture: the dots up to it in the accent colour, its own one wide, and
  // the row read as the step's label; the product name as it is.
  void steps() {
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding");
    const char* names[] = {"welcome", "agents", "pair", "test", "done"};
    const char* labels[] = {"Welcome", "Agents", "iPhone or iPad", "Test", "Done"};
    for (int step = 0; step < 5; ++step) {
      Onboarded& onboarding = shown.emplace_back(*onboardingStep(step));
      const QQuickItem* view = onboarding.show(stage);
      QCOMPARE(view->width(), 600.0);
      QCOMPARE(view->height(), 620.0);
      const auto shot = stage.shoot(names[step]);
      QCOMPARE(stage.find("productName")->property("text").toString(), QString("Velmo Dassik"));
      QCOMPARE(stage.find("stepDots")->property("label").toString(), QString(labels[step]));
      const QList<QQuickItem*> dots = stage.findAll("stepDot");
      QCOMPARE(dots.size(), 5);
      for (int i = 0; i < 5; ++i) {
        QCOMPARE(dots[i]->width(), i == step ? 22.0 : 8.0);
        QCOMPARE(dots[i]->height(), 8.0);
        for (const QImage& image : {shot.light, shot.dark}) {
          const QColor colour = stage.pixel(image, dots[i], QPointF(4, 4));
          QCOMPARE(near(colour, accent(stage), 6), i <= step);
        }
      }
    }
  }

  void pages() {
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-pages");
    shown.emplace_back(Step::welcome).show(stage);
    QCOMPARE(stage.find("pageTitle")->property("text").toString(),
             QString("Answer your coding agents from your iPhone or iPad"));
    shown.emplace_back(Step::done).show(stage);
    QCOMPARE(stage.find("pageTitle")->property("text").toString(), QString::fromUtf8("You’re all set"));
    QCOMPARE(stage.findAll("tip").size(), 3);
  }

  // The footer of each step and setup state, and which button Return presses.
  void footers() {
    struct Case {
      const char* name;
      Step step;
      SetupModel::Fixture setup;
      QStringList shown;
      const char* byDefault;
      bool connectEnabled;
      QString connectTitle;
    };
    SetupModel::Fixture busy = twoTicked();
    busy.busy = true;
    SetupModel::Fixture reported = twoTicked();
    reported.connectReport = ConnectReport({{"codex", std::nullopt}});
    SetupModel::Fixture one = twoTicked();
    one.connectUnchecked.insert("cursor");
    const SetupModel::Fixture none = nothingTicked();
    const std::vector<Case> cases = {
        {"welcome", Step::welcome, {}, {"skip", "next"}, "next", true, {}},
        {"agents, nothing ticked", Step::agents, none, {"skip", "back", "next"}, "next", true, {}},
        {"agents, ticked", Step::agents, twoTicked(), {"skip", "back", "nextBeforeConnect", "connectDefault"},
         "connectDefault", true, QString::fromUtf8("Connect 2 agents…")},
        {"agents, one ticked", Step::agents, one, {"skip", "back", "nextBeforeConnect", "connectDefault"},
         "connectDefault", true, QString::fromUtf8("Connect Codex…")},
        {"agents, ticked, busy", Step::agents, busy, {"skip", "back", "nextBeforeConnect", "connectDefault"},
         "connectDefault", false, {}},
        {"agents, report shown", Step::agents, reported, {"skip", "back", "connect", "next"}, "next", true, {}},
        {"pair", Step::pair, {}, {"skip", "back", "next"}, "next", true, {}},
        {"test", Step::test, {}, {"skip", "back", "next"}, "next", true, {}},
        {"done", Step::done, {}, {"back", "openMenuBar"}, "openMenuBar", true, {}},
    };
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-footers");
    for (const Case& c : cases) {
      Onboarded& onboarding = shown.emplace_back(c.step, c.setup);
      onboarding.show(stage);
      QCoreApplication::processEvents();
      QVERIFY2(shownButtons(stage) == c.shown, qPrintable(QString(c.name) + ": " + shownButtons(stage).join(",")));
      QCOMPARE(defaultButton(stage), QString(c.byDefault));
      for (const char* connect : {"connect", "connectDefault"}) {
        QQuickItem* button = stage.find(connect);
        if (!button->isVisible()) continue;
        QCOMPARE(button->isEnabled(), c.connectEnabled);
        if (!c.connectTitle.isEmpty()) QCOMPARE(button->property("text").toString(), c.connectTitle);
      }
      // Back and Next never wait for setup.
      for (const char* always : {"back", "next", "nextBeforeConnect"}) {
        if (QQuickItem* button = stage.find(always); button->isVisible()) QVERIFY(button->isEnabled());
      }
    }
    shown.emplace_back(Step::agents, twoTicked()).show(stage);
    stage.shoot("agents-ticked");
  }

  // Clicks and Return reach the model: Next and Back move one step; Skip Setup, Open the Menu
  // Bar and Return on done finish.
  void clicks() {
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-clicks");
    Onboarded& onboarding = shown.emplace_back(Step::welcome);
    onboarding.show(stage);
    stage.click(stage.find("next"));
    QCOMPARE(onboarding.model->step(), Step::agents);
    stage.click(stage.find("back"));
    QCOMPARE(onboarding.model->step(), Step::welcome);
    stage.click(stage.find("skip"));
    QCOMPARE(onboarding.closes, 1);

    Onboarded& done = shown.emplace_back(Step::done);
    done.show(stage);
    stage.click(stage.find("openMenuBar"));
    QCOMPARE(done.closes, 1);
    stage.find("page")->parentItem()->forceActiveFocus();
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    QCOMPARE(done.closes, 2);

    Onboarded& test = shown.emplace_back(Step::test);
    test.show(stage);
    stage.find("page")->parentItem()->forceActiveFocus();
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    QCOMPARE(test.model->step(), Step::done);
  }
};

}  // namespace
}  // namespace velmo

VELMO_PNG_MAIN(velmo::OnboardingViewsPngTests)
#include "OnboardingViewsPngTests.moc"
