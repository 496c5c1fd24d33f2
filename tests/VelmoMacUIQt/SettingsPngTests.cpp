// The settings window's inside on each section (its pages still empty), the section tiles at
// the sidebar's and the header's sizes, and the status line, light and dark.

#include "VelmoMacUI/Qt/Settings/SettingsNavigationFace.h"
#include "VelmoMacUI/Settings/SettingsNavigation.h"
#include "VelmoMacUI/Style/MacTheme.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QQmlContext>
#include <QtMath>
#include <QtTest/QTest>

namespace velmo {
namespace {

using testing::near;
using testing::PngStage;

// The section's raw value, used below as a shot name, as the end of a sidebar row's object name
// and as the `section` text in QML.
QString raw(SettingsSection section) { return QString::fromUtf8(rawValue(section).data()); }

// The share of the item's pixels, in the drawn image, that are white.
double whiteShare(const QImage& image, const QQuickItem* item, qreal ratio) {
  // Scene coordinates are logical, image coordinates are device pixels, hence the factor. The
  // loops round outwards so that partly covered edge pixels count: at ratio 1 a box from 4.5 to
  // 15.5 takes columns 4 to 15. The item has to lie inside the image, since nothing is clipped.
  const QRectF box(item->mapToScene(QPointF(0, 0)) * ratio, item->size() * ratio);
  int white = 0, all = 0;
  for (int y = qFloor(box.top()); y < qCeil(box.bottom()); ++y) {
    for (int x = qFloor(box.left()); x < qCeil(box.right()); ++x) {
      ++all;
      // The slack of 24 lets slightly blended edge pixels of a thin symbol count as white too.
      if (near(image.pixelColor(x, y), Qt::white, 24)) ++white;
    }
  }
  // An item without size gives 0 instead of a division by zero, and so fails the caller's minimum
  // share.
  return all ? double(white) / all : 0;
}

}  // namespace

// The slots cover the window's parts from large to small. Colours are sampled from the drawn
// images and sizes are read from the items, so a broken gradient and a wrong measure fail in
// different places.
class SettingsPngTests : public QObject {
  Q_OBJECT

 private slots:
  void windowOnEachSection() {
    PngStage stage("settings-window");
    SettingsNavigation navigation;
    SettingsNavigationFace face(navigation);
    stage.engine().rootContext()->setContextProperty("settingsNavigation", &face);
    stage.show("SettingsSplit { width: 800; height: 580; navigation: settingsNavigation }", MacSurface::opaque, 0);
    const QQuickItem* sidebar = stage.find("settingsSidebar");
    QVERIFY(sidebar);
    QCOMPARE(sidebar->width(), 225.0);
    // The sidebar takes 225 of the 800, leaving up to 575 for the content; less than 440 would
    // squeeze the rows.
    QVERIFY(stage.find("settingsContent")->width() >= 440);

    for (const SettingsSection section : allCases<SettingsSection>()) {
      // Set on the navigation model, not on the face, so the shots also prove that a change in the
      // model reaches the drawn sidebar.
      navigation.setSection(section);
      const auto shot = stage.shoot("window-" + raw(section));
      // Only the selected row carries the accent.
      for (const SettingsSection other : allCases<SettingsSection>()) {
        const QQuickItem* row = stage.find("sidebarRow-" + raw(other));
        QVERIFY(row);
        // Samples 4 units from the row's right end at half height, to meet the row's background
        // and not its label.
        const QColor behind = stage.pixel(shot.light, row, QPointF(row->width() - 4, row->height() / 2));
        // Tells the warm accent from a neutral background, whose red and blue lie close together.
        // It needs no exact colour, so blending over the sidebar does not matter.
        const bool accented = behind.red() > behind.blue() + 40;
        // Comparing the two truth values checks both directions: the selected row must be accented
        // and each other row must not be.
        QVERIFY2(accented == (other == section), qPrintable(raw(section) + " selected, row " + raw(other)));
      }
    }
  }

  void sidebarRowsSelectTheirSection() {
    PngStage stage("settings-sidebar");
    SettingsNavigation navigation;
    SettingsNavigationFace face(navigation);
    stage.engine().rootContext()->setContextProperty("settingsNavigation", &face);
    stage.show("SettingsSidebar { width: 225; height: 300; navigation: settingsNavigation }");
    // Counts the signal across both clicks. The second click hits the row that is already selected
    // and must not announce a change, so the count stays at 1.
    int told = 0;
    QObject::connect(&face, &SettingsNavigationFace::sectionChanged, [&] { ++told; });
    stage.click(stage.find("sidebarRow-devices"));
    QCOMPARE(navigation.section(), SettingsSection::devices);
    stage.click(stage.find("sidebarRow-devices"));
    QCOMPARE(told, 1);
  }

  void tilesAtBothSizes() {
    PngStage stage("settings-tiles");
    for (const int side : {20, 44}) {
      QString row = "Row { spacing: 8\n";
      for (const SettingsSection section : allCases<SettingsSection>()) {
        // arg() fills both %1 places with the section at once, so a tile can be found by the name
        // of the section it draws; the second arg() fills %2 with the side.
        row += QString("SettingsTile { objectName: \"%1\"; section: \"%1\"; side: %2 }\n").arg(raw(section)).arg(side);
      }
      stage.show(row + "}");
      const auto shot = stage.shoot(QString("tiles-%1").arg(side));
      for (const SettingsSection section : allCases<SettingsSection>()) {
        const QQuickItem* tile = stage.find(raw(section));
        QVERIFY(tile);
        QCOMPARE(tile->width(), double(side));
        // The corner and the symbol scale with the side: 20 gives a radius of 4.8 and a symbol of
        // 11, 44 gives 10.56 and 24.2.
        QCOMPARE(tile->property("radius").toDouble(), 0.24 * side);
        const QQuickItem* symbol = tile->findChild<QQuickItem*>("tileSymbol");
        QVERIFY(symbol);
        QCOMPARE(symbol->width(), 0.55 * side);
        for (const auto& image : {shot.light, shot.dark}) {
          // A symbol that failed to load leaves only the tint in its box, which has next to no
          // white; 4 % is enough for a thin one.
          QVERIFY2(whiteShare(image, symbol, stage.window().devicePixelRatio()) > 0.04,
                   qPrintable(raw(section) + " shows no white symbol"));
          // The corner is rounded off: the backdrop shows there, the tint just inside it.
          const QColor corner = stage.pixel(image, tile, QPointF(0.5, 0.5));
          // On the left edge well below the rounding: for side 20 this is y = 12, with the
          // corner's arc ending at 4.8.
          const QColor edge = stage.pixel(image, tile, QPointF(1.5, side - side * 0.4));
          QVERIFY2(!near(corner, edge, 10), qPrintable(raw(section) + " has square corners"));
        }
      }
      // The agents tile is the accent near its foot, where the gradient reaches the tint.
      const QQuickItem* agents = stage.find("agents");
      // For side 20 this samples y = 14, for side 44 y = 30.8. Higher up the gradient has not yet
      // reached the accent, so the sample would miss it.
      QVERIFY(near(stage.pixel(shot.light, agents, QPointF(1.5, side - side * 0.3)), QColor::fromRgb(MacTheme::accent), 14));
      // General and Advanced share their tint.
      const QPointF at(1.5, side / 2.0);
      // Both are sampled at the same spot, because the gradient makes colours at different heights
      // differ.
      QVERIFY(near(stage.pixel(shot.light, stage.find("general"), at), stage.pixel(shot.light, stage.find("advanced"), at)));
    }
  }

  void statusKeepsItsDotAtTheLeadingEdge() {
    PngStage stage("settings-status");
    // "short" takes its natural width, while "long" is held to 220 so that its text has to wrap.
    stage.show("Column { spacing: 10\n"
               "SettingsStatus { objectName: \"short\"; text: \"Running\"; colour: Theme.green }\n"
               "SettingsStatus { objectName: \"long\"; width: 220; colour: Theme.orange;\n"
               "  text: \"Waiting for approval in the system settings before the hub can start at login\" } }");
    stage.shoot("status");
    for (const char* name : {"short", "long"}) {
      const QQuickItem* status = stage.find(name);
      QVERIFY(status);
      const QQuickItem* dot = status->findChild<QQuickItem*>("statusDot");
      const QQuickItem* text = status->findChild<QQuickItem*>("statusText");
      QCOMPARE(dot->x(), 0.0);
      QCOMPARE(dot->width(), 8.0);
      // The dot's 8 plus a gap of 6, the same whether the text wraps or not.
      QCOMPARE(text->x(), 14.0);
      // Their centres agree for the wrapped text as well, so the dot sits beside the middle of the
      // lines, not beside the first one.
      QCOMPARE(dot->y() + dot->height() / 2, text->y() + text->height() / 2);
    }
    // Proves that the long text really wrapped; on one line the loop above would not have covered
    // that case.
    QVERIFY(stage.find("long")->findChild<QQuickItem*>("statusText")->property("lineCount").toInt() > 1);
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::SettingsPngTests)
#include "SettingsPngTests.moc"
