// The pairing window's view drawn offscreen, light and dark: the form, its error, the code of
// the main model's offer, and Return, Show QR Code, Cancel and Close reaching the main model.

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Pairing/PairingFace.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QQmlContext>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <filesystem>
#include <list>
#include <memory>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::near;
using testing::PngStage;

const MacModel::Executors immediate{nullptr, [](MacModel::Task task) { task(); }};

// The main model over a home folder of its own, or a fixture one, shown as `pairing`.
struct Shown {
  Shown(const Shown&) = delete;
  explicit Shown(std::unique_ptr<MacModel> made) : mac(std::move(made)), face(*mac, [this] { ++closes; }) {}
  QQuickItem* show(PngStage& stage) {
    stage.engine().rootContext()->setContextProperty("pairing", &face);
    return stage.show("PairingView { face: pairing }", MacSurface::opaque, 0);
  }

  std::unique_ptr<MacModel> mac;
  PairingFace face;
  int closes = 0;
};

std::unique_ptr<MacModel> inHome(const fs::path& home) {
  MacModel::Dependencies dependencies{.environment = {.velmoHome = home, .userHome = home, .lanPort = 4751}};
  return std::make_unique<MacModel>(std::move(dependencies), immediate);
}

std::unique_ptr<MacModel> showing(std::string link) {
  return MacModel::fixture({.pairingLink = std::move(link)}, immediate);
}

void type(QWindow* window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

bool shows(PngStage& stage, const char* name) {
  QQuickItem* item = stage.find(name);
  return item && item->isVisible();
}

class PairingViewPngTests : public QObject {
  Q_OBJECT

 private slots:
  // The form, the failed creation under it, and the code: sizes, the orange error, sharp
  // modules on white, and which buttons show.
  void looks() {
    QTemporaryDir temporary;
    const fs::path home = temporary.path().toStdString();
    fs::create_directories(home / "pairings.json" / "taken");
    std::list<Shown> shown;  // outlives the stage's views
    PngStage stage("pairing");

    Shown& form = shown.emplace_back(inHome(home));
    QCOMPARE(form.show(stage)->width(), 340.0);
    QCOMPARE(stage.find("name")->property("text").toString(), QString("iPhone"));
    QCOMPARE(stage.find("title")->property("text").toString(), QString("Pair an iPhone or iPad"));
    QVERIFY(!shows(stage, "error"));
    QVERIFY(!shows(stage, "codeTile"));
    stage.shoot("form");

    // Pairings made a folder: the error in orange, the form still there.
    stage.click(stage.find("showQRCode"));
    QVERIFY(!form.mac->pairingImage());
    QCOMPARE(stage.find("error")->property("text").toString(),
             QString::fromUtf8("Couldn’t create the pairing. Check the ~/.velmo folder."));
    QVERIFY(shows(stage, "showQRCode"));
    const auto failed = stage.shoot("failed");
    QObject* theme = stage.engine().singletonInstance<QObject*>(qmlTypeId("Velmo.UI", 1, 0, "Theme"));
    QVERIFY(near(stage.find("error")->property("color").value<QColor>(), theme->property("orange").value<QColor>(), 1));

    Shown& code = shown.emplace_back(showing("velmo://pair?v=1&k=AAAA"));
    const QQuickItem* view = code.show(stage);
    QVERIFY(shows(stage, "codeTile"));
    QVERIFY(!shows(stage, "showQRCode"));
    QVERIFY(!shows(stage, "name"));
    QCOMPARE(stage.find("code")->width(), 240.0);
    QCOMPARE(stage.find("codeTile")->width(), 264.0);
    QCOMPARE(stage.find("code")->property("smooth").toBool(), false);
    const auto shot = stage.shoot("code");
    for (const QImage& image : {shot.light, shot.dark}) {
      // The quiet zone is white on both backdrops; a finder pattern's corner is black.
      QVERIFY(near(stage.pixel(image, stage.find("codeTile"), QPointF(4, 4)), Qt::white));
      QVERIFY(near(stage.pixel(image, stage.find("code"), QPointF(240.0 * 4.5 / 25 + 1, 240.0 * 4.5 / 25 + 1)), Qt::black, 40));
    }
    QVERIFY(view->height() > 264 + 44);
  }

  // Return in the field creates as Show QR Code does, under "iPhone" for a blank name; the
  // view then shows the code, Return presses Close, and Cancel closes too.
  void actions() {
    QTemporaryDir temporary;
    const fs::path home = temporary.path().toStdString();
    std::list<Shown> shown;
    PngStage stage("pairing-actions");
    Shown& blank = shown.emplace_back(inHome(home));
    blank.show(stage);
    QQuickItem* field = stage.find("name");
    field->forceActiveFocus();
    field->setProperty("text", QString());
    type(&stage.window(), "   ");
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    QVERIFY(blank.mac->pairingOffer());
    QCOMPARE(QString::fromStdString(blank.mac->pairingOffer()->pairing.name), QString("iPhone"));
    QCOMPARE(PairingStore(home).all().size(), std::size_t{1});
    QVERIFY(shows(stage, "codeTile"));
    QTest::keyClick(&stage.window(), Qt::Key_Return);
    QCOMPARE(blank.closes, 1);

    Shown& named = shown.emplace_back(inHome(home));
    named.show(stage);
    stage.find("name")->setProperty("text", QString());
    stage.find("name")->forceActiveFocus();
    type(&stage.window(), "Work iPad");
    stage.click(stage.find("showQRCode"));
    QCOMPARE(QString::fromStdString(named.mac->pairingOffer()->pairing.name), QString("Work iPad"));
    stage.shoot("named");
    stage.click(stage.find("close"));
    QCOMPARE(named.closes, 1);

    Shown& cancelled = shown.emplace_back(inHome(home));
    cancelled.show(stage);
    stage.click(stage.find("cancel"));
    QCOMPARE(cancelled.closes, 1);
    QVERIFY(!cancelled.mac->pairingOffer());
  }
};

}  // namespace
}  // namespace velmo

VELMO_PNG_MAIN(velmo::PairingViewPngTests)
#include "PairingViewPngTests.moc"
