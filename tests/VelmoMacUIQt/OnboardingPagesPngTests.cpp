// The onboarding's pair and test pages drawn offscreen over fixture models, light and dark: the
// phone's state beside the code or its Show QR Code tile, and each outcome of the demo.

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
#include <optional>
#include <vector>

namespace velmo {
namespace {

using testing::near;
using testing::PngStage;
using Step = OnboardingModel::Step;
using State = VelmoRequest::State;
using Decision = VelmoAnswer::Decision;

// The second executor calls its task on the spot, so work the model hands it is finished before
// that call returns and a check need not wait for it.
const MacModel::Executors immediate{nullptr, [](MacModel::Task task) { task(); }};

// Only the name varies; the other values are constants, so nothing in a pairing depends on the
// clock or on chance.
Pairing paired(std::string name) {
  return Pairing{"AAAAAAAAAAAAAAAA", std::move(name), std::vector<std::uint8_t>(32, 7), Date(std::chrono::seconds(1'735'689'000))};
}

// Without a decision the answer stays unset, as the pending and expired rows need; the answered
// rows pass one.
VelmoRequest demoRequest(State state, std::optional<Decision> decision = {}) {
  VelmoRequest out;
  out.id = "demo-1";
  out.kind = VelmoRequest::Kind::test;
  out.agent = VelmoRequest::testAgent;
  out.state = state;
  out.createdAt = Date(std::chrono::seconds(1'735'689'000));
  out.demo = DemoCard{"claude"};
  if (decision) {
    // The answer starts out empty, so it has to be created before its decision can be written.
    out.answer.emplace();
    out.answer->decision = decision;
  }
  return out;
}

// What the main model holds: nothing, one earlier pairing, or an offer's code.
enum class Held { nothing, pairing, code };

// The two conditions exclude each other, so a fixture has a pairing or a link, never both;
// Held::nothing leaves it at its defaults.
MacModel::Fixture holding(Held held) {
  MacModel::Fixture out;
  if (held == Held::pairing) out.pairings.push_back(paired("Work iPhone"));
  if (held == Held::code) out.pairingLink = "velmo://pair?v=1&k=AAAA";
  return out;
}

// A fixture onboarding on one step, shown as `fixture`.
struct Onboarded {
  // The face refers to this object's model, and QML is given the face's address, so an Onboarded
  // has to stay where it was built. Deleting the copy constructor also leaves it without a move
  // constructor.
  Onboarded(const Onboarded&) = delete;
  Onboarded(Step step, Held held, OnboardingPhone phone = {},
            std::optional<VelmoRequest> demo = std::nullopt, std::optional<double> settledAfter = std::nullopt)
      : mac(MacModel::fixture(holding(held), immediate)),
        setup(SetupModel::fixture({})),
        model(OnboardingModel::fixture(step, *mac, *setup, std::move(phone), std::move(demo), settledAfter)),
        face(*model) {}
  // The property is set before the view is loaded, so its binding finds a face at once. A later
  // call on the same stage replaces the property with its own face.
  QQuickItem* show(PngStage& stage) {
    stage.engine().rootContext()->setContextProperty("fixture", &face);
    QQuickItem* out = stage.show("OnboardingView { face: fixture }", MacSurface::opaque, 0);
    QCoreApplication::processEvents();
    return out;
  }

  // The order of these members matters: the model is built from the first two and the face from
  // the model. Destruction runs the other way, so the face goes first.
  std::unique_ptr<MacModel> mac;
  std::unique_ptr<SetupModel> setup;
  std::unique_ptr<OnboardingModel> model;
  OnboardingFace face;
};

// Missing and hidden items both give false, so this can be asked of an item that the page may not
// have created.
bool shows(PngStage& stage, const char* name) {
  QQuickItem* item = stage.find(name);
  return item && item->isVisible();
}

// Unlike shows(), this needs the item to exist, as the result of find() is used unchecked.
QString textOf(PngStage& stage, const char* name) { return stage.find(name)->property("text").toString(); }

// Asks the stage's own engine for its Theme singleton, so expected colours come from the object
// QML uses there and not from values copied into the test. Velmo.UI has to be registered by then
// for the type to be found.
QColor themeColour(PngStage& stage, const char* name) {
  QObject* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
  return theme->property(name).value<QColor>();
}


// Each slot walks a table of cases on one stage. A failed check returns from the slot, so the rows
// after it are not run.
class OnboardingPagesPngTests : public QObject {
  Q_OBJECT

 private slots:
  void pair() {
    struct Case {
      const char* name;
      Held mac;
      OnboardingPhone phone;
      std::vector<const char*> shown;
      std::vector<const char*> hidden;
      QString line;  // of the line that shows, if any
      // Read only where the code tile shows, so the 1 in the first two rows has no effect.
      double codeOpacity;
    };
    const std::vector<Case> cases = {
        {"nothing yet", Held::nothing, {}, {"showQRTile", "showQRCode"}, {"phoneWaiting", "phoneConnected", "alreadyPaired", "codeTile"}, {}, 1},
        {"paired before", Held::pairing, {}, {"alreadyPaired", "showQRTile"},
         {"phoneWaiting", "phoneConnected", "codeTile"}, "Already paired: Work iPhone. You can go on to the test.", 1},
        {"waiting", Held::code, OnboardingPhone::waiting("K", "iPhone"), {"phoneWaiting", "codeTile"},
         {"phoneConnected", "alreadyPaired", "showQRTile"}, {}, 1},
        {"connected", Held::code, OnboardingPhone::connected("K", "Work iPad"), {"phoneConnected", "codeTile"},
         {"phoneWaiting", "alreadyPaired", "showQRTile"}, "Connected to Work iPad", 0.25},
    };
    // A list never moves its elements as it grows, which keeps the faces of earlier rows at the
    // addresses QML was given.
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-pair");
    for (const Case& c : cases) {
      Onboarded& onboarding = shown.emplace_back(Step::pair, c.mac, c.phone);
      onboarding.show(stage);
      for (const char* name : c.shown) QVERIFY2(shows(stage, name), qPrintable(QString(c.name) + ": " + name));
      for (const char* name : c.hidden) QVERIFY2(!shows(stage, name), qPrintable(QString(c.name) + ": " + name));
      if (shows(stage, "alreadyPaired")) QCOMPARE(textOf(stage, "alreadyPaired"), c.line);
      if (shows(stage, "phoneConnected")) {
        QCOMPARE(textOf(stage, "connectedLine"), c.line);
        QVERIFY(near(stage.find("connectedLine")->property("color").value<QColor>(), themeColour(stage, "green"), 1));
      }
      if (shows(stage, "codeTile")) {
        QCOMPARE(stage.find("codeTile")->opacity(), c.codeOpacity);
        QCOMPARE(stage.find("code")->width(), 200.0);
        // With smoothing off, scaling keeps the edges of the code's squares hard and does not
        // blend them into grey.
        QCOMPARE(stage.find("code")->property("smooth").toBool(), false);
      } else {
        // Each row shows either the code tile or this one, so it is there to measure whenever the
        // other is not.
        QCOMPARE(stage.find("showQRTile")->width(), 220.0);
      }
      const QList<QQuickItem*> numbers = stage.findAll("stepNumber");
      // Also guards the indexing below, since a mismatch leaves the slot here.
      QCOMPARE(numbers.size(), 2);
      QCOMPARE(numbers[0]->width(), 22.0);
      const auto shot = stage.shoot(c.name);
      for (const QImage& image : {shot.light, shot.dark}) {
        // In a badge 22 wide, x 11 is the middle and y 3 is near the top, clear of a centred
        // digit.
        QVERIFY(near(stage.pixel(image, numbers[1], QPointF(11, 3)), themeColour(stage, "accent"), 8));
        // At 0.25 opacity the tile mixes with what is behind it, so white is expected only at full
        // opacity, in the dark image as well.
        if (shows(stage, "codeTile") && c.codeOpacity == 1) {
          QVERIFY(near(stage.pixel(image, stage.find("codeTile"), QPointF(4, 4)), Qt::white));
        }
      }
    }
  }

  void test() {
    struct Case {
      const char* name;
      Held mac;
      OnboardingPhone phone;
      std::optional<VelmoRequest> demo;
      // Seconds, as the allowed row shows: 4 gives "in 4 s". The acknowledged and expired lines
      // leave their 12 and 600 out.
      std::optional<double> settledAfter;
      QString line;
      bool send;
      bool spinner;
      // May be null only where the line is empty, as in the ready row, because the colour is
      // looked up only for a line that shows.
      const char* colour;  // of the line
    };
    const Held one = Held::pairing;
    // With no pairing held, the waiting line says "iPhone"; with one it uses the pairing's name,
    // "Work iPhone". Send is offered when a paired phone has no demo yet, and again once a demo
    // has expired.
    const std::vector<Case> cases = {
        {"no phone", Held::nothing, {}, std::nullopt, std::nullopt, "Pair an iPhone or iPad first.", false, false, "secondary"},
        {"ready", one, {}, std::nullopt, std::nullopt, {}, true, false, nullptr},
        {"waiting, no target", Held::nothing, {}, demoRequest(State::pending), std::nullopt,
         "Look at iPhone and answer the demo request there.", false, true, "primary"},
        {"waiting", one, {}, demoRequest(State::pending), std::nullopt,
         "Look at Work iPhone and answer the demo request there.", false, true, "primary"},
        {"allowed", one, {}, demoRequest(State::answered, Decision::demoAllow), 4,
         "You allowed it from your iPhone or iPad in 4 s", false, false, "green"},
        {"denied", one, {}, demoRequest(State::answered, Decision::demoDeny), 4,
         "You denied it from your iPhone or iPad in 4 s", false, false, "accent"},
        {"acknowledged", one, {}, demoRequest(State::answered, Decision::ack), 12,
         "Your iPhone or iPad received it. Update the Velmo Dassik app there to see the full demo.", false, false,
         "primary"},
        {"expired", one, {}, demoRequest(State::expired), 600, "No answer from the iPhone or iPad. Send another?", true,
         false, "primary"},
    };
    std::list<Onboarded> shown;  // outlives the stage's views
    PngStage stage("onboarding-test");
    for (const Case& c : cases) {
      Onboarded& onboarding = shown.emplace_back(Step::test, c.mac, c.phone, c.demo, c.settledAfter);
      onboarding.show(stage);
      QCOMPARE(shows(stage, "send"), c.send);
      QCOMPARE(shows(stage, "spinner"), c.spinner);
      QCOMPARE(shows(stage, "demoLine"), !c.line.isEmpty());
      if (!c.line.isEmpty()) {
        QCOMPARE(textOf(stage, "demoLine"), c.line);
        QVERIFY(near(stage.find("demoLine")->property("color").value<QColor>(), themeColour(stage, c.colour), 1));
      }
      // The card is the same whatever became of the demo.
      QCOMPARE(textOf(stage, "demoCommand"), QString("rm -rf ./build"));
      QCOMPARE(stage.find("riskChip")->property("level").toString(), QString("high"));
      stage.shoot(c.name);
    }
  }
};

}  // namespace
}  // namespace velmo

// The class sits in an unnamed namespace of a .cpp file, so moc's output for it has to be included
// after it, in this same file.
VELMO_PNG_MAIN(velmo::OnboardingPagesPngTests)
#include "OnboardingPagesPngTests.moc"
