// The tray icon's frames drawn at four pixels a point: alpha probes at the places the drawing
// cuts clear or fills, the frame cache, and PNGs of every frame to look at.

#include "VelmoMacUI/Qt/Kit/MenuBarGlyph.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QDir>
#include <QPainter>
#include <QtTest/QTest>

namespace velmo {
namespace {

using Kind = MenuBarGlyph::Kind;
constexpr int scale = 4;

QImage at4x(const MenuBarFrame& frame) {
  QImage out(MenuBarGlyphs::size * scale, MenuBarGlyphs::size * scale, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.scale(scale, scale);
  MenuBarGlyphs::draw(frame, p);
  return out;
}

int alphaAt(const QImage& image, QPointF point) {
  return qAlpha(image.pixel(static_cast<int>(point.x() * scale), static_cast<int>(point.y() * scale)));
}

QString nameOf(const MenuBarFrame& frame) {
  if (frame.type == MenuBarFrame::Type::wave) return QStringLiteral("wave%1").arg(frame.step);
  return QString::fromUtf8(rawValue(frame.kind).data());
}

// The glyph tinted as a tray shows it, on a backdrop of that tray.
void save(const MenuBarFrame& frame) {
  const QString folder = testing::PngStage::folder() + "/MenuBarGlyph";
  QDir().mkpath(folder);
  const QImage glyph = at4x(frame);
  for (const bool dark : {false, true}) {
    QImage shot(glyph.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xee, 0xee, 0xee));
    QPainter(&shot).drawImage(0, 0, MenuBarGlyphs::tinted(glyph, !dark));
    shot.save(folder + "/" + nameOf(frame) + (dark ? "-dark" : "-light") + "@4x.png");
  }
}

}  // namespace

class MenuBarGlyphTests : public QObject {
  Q_OBJECT

 private slots:
  void probes() {
    const QPointF screen{6, 13.3}, screenTop{10.4, 9.6}, check{7.7, 12.5}, body{4, 19}, grille{8, 15.5};
    const QPointF dot{16.5, 5.5}, ring{16.5, 9.0}, ringLeft{13.0, 5.5};
    // Beside the slash, inside the body: a point 1.25 off its line, in the clear margin.
    const QPointF slashMargin{11.19, 16.79}, slash{8.5, 11.5 + 0.0};
    const QPointF innerArc{12.5 + 2.75, 6.75}, outerArc{12.5 + 5.5, 6.75}, thirdArc{12.5 + 8.25, 6.75};
    struct Probe {
      QPointF at;
      bool opaque;
      const char* what;
    };
    const std::vector<Probe> common = {{screen, false, "screen"}, {screenTop, false, "screen's corner"},
                                       {body, true, "body"},
                                       {grille, false, "grille"}};
    const struct {
      MenuBarFrame frame;
      std::vector<Probe> probes;
    } cases[] = {
        {MenuBarFrame::still(Kind::idle), {{check, true, "check mark"}, {innerArc, true, "inner arc"}, {outerArc, true, "outer arc"}, {dot, false, "no dot"}}},
        {MenuBarFrame::still(Kind::pending),
         {{check, true, "check mark"}, {dot, true, "dot's centre"}, {ring, false, "ring"}, {ringLeft, false, "ring"}}},
        {MenuBarFrame::still(Kind::hubDown), {{slashMargin, false, "slash's margin"}, {slash, true, "slash"}}},
        {MenuBarFrame::wave(0), {{check, true, "check mark"}, {innerArc, false, "no arc"}, {outerArc, false, "no arc"}}},
        {MenuBarFrame::wave(1), {{innerArc, true, "its arc"}, {outerArc, false, "no second arc"}}},
        {MenuBarFrame::wave(3), {{thirdArc, true, "its arc"}, {innerArc, false, "no first arc"}}},
        {MenuBarFrame::wave(7), {{innerArc, false, "a step outside 1 to 3"}}},
    };
    for (const auto& c : cases) {
      const QImage image = at4x(c.frame);
      std::vector<Probe> probes = common;
      probes.insert(probes.end(), c.probes.begin(), c.probes.end());
      for (const Probe& probe : probes) {
        const int alpha = alphaAt(image, probe.at);
        const bool right = probe.opaque ? alpha == 255 : alpha == 0;
        QVERIFY2(right, qPrintable(QString("%1: %2 has alpha %3").arg(nameOf(c.frame), probe.what).arg(alpha)));
      }
    }
    // The previous step's arc is faint, not gone.
    const int faint = alphaAt(at4x(MenuBarFrame::wave(2)), innerArc);
    QVERIFY2(faint > 60 && faint < 120, qPrintable(QString::number(faint)));
    // The screen is clear, not merely the body's colour.
    QCOMPARE(alphaAt(at4x(MenuBarFrame::wave(2)), screen), 0);
  }

  void framesAreCachedKindsAreNot() {
    const QImage& first = MenuBarGlyphs::image(MenuBarFrame::wave(2));
    const QImage& again = MenuBarGlyphs::image(MenuBarFrame::wave(2));
    QCOMPARE(&first, &again);
    QCOMPARE(first.cacheKey(), again.cacheKey());
    QVERIFY(MenuBarGlyphs::image(MenuBarFrame::wave(1)).cacheKey() != first.cacheKey());
    QCOMPARE(first.deviceIndependentSize(), QSizeF(22, 22));
    QVERIFY(MenuBarGlyphs::image(Kind::idle).cacheKey() != MenuBarGlyphs::image(Kind::idle).cacheKey());
    QImage drawn = at4x(MenuBarFrame::still(Kind::idle));
    drawn.setDevicePixelRatio(4);
    QCOMPARE(MenuBarGlyphs::image(Kind::idle, 4), drawn);
  }

  void pngs() {
    for (const auto& frame : {MenuBarFrame::still(Kind::idle), MenuBarFrame::still(Kind::pending),
                              MenuBarFrame::still(Kind::hubDown), MenuBarFrame::wave(0), MenuBarFrame::wave(1),
                              MenuBarFrame::wave(2), MenuBarFrame::wave(3)}) {
      save(frame);
    }
  }
};

}  // namespace velmo

VELMO_PNG_MAIN(velmo::MenuBarGlyphTests)
#include "MenuBarGlyphTests.moc"
