// The tray icon's frames drawn at four pixels a point: alpha probes at the places the drawing
// cuts clear or fills, the frame cache, its outline readable on light and dark trays whatever
// the desktop prefers, and PNGs of every frame on those trays to look at.

#include "VelmoMacUI/Qt/Kit/MenuBarGlyph.h"
#include "tests/VelmoMacUIQt/Support/PngMain.h"
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include <QtTest/QTest>

#include <QDir>
#include <QPainter>
#include <algorithm>
#include <cmath>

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

// Trays to stand on: trayer's own grey, white, mid grey, a dark panel, black.
const QColor trayerGrey(0xdc, 0xda, 0xd5);
const QColor darkPanel(0x2b, 0x2b, 0x2b);
const QColor trays[] = {trayerGrey, QColor(Qt::white), QColor(0x80, 0x80, 0x80), darkPanel, QColor(Qt::black)};

using Tone = MenuBarGlyphs::TrayTone;
const struct {
  Tone tone;
  const char* name;
} tones[] = {{Tone::light, "prefers-light"}, {Tone::dark, "prefers-dark"}, {Tone::unknown, "no-preference"}};

// The tray icon as a tray shows it at two pixels a point, on a backdrop of that tray.
QImage onTray(const MenuBarFrame& frame, Tone tone, const QColor& tray) {
  const QImage icon = MenuBarGlyphs::forTray(MenuBarGlyphs::image(frame), tone);
  QImage shot(icon.size(), QImage::Format_ARGB32_Premultiplied);
  shot.setDevicePixelRatio(icon.devicePixelRatio());
  shot.fill(tray);
  QPainter(&shot).drawImage(0, 0, icon);
  return shot;
}

double luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

void save(const MenuBarFrame& frame) {
  const QString folder = testing::PngStage::folder() + "/MenuBarGlyph";
  QDir().mkpath(folder);
  for (const auto& [tone, name] : tones) {
    for (const bool dark : {false, true}) {
      onTray(frame, tone, dark ? darkPanel : trayerGrey)
          .scaled(88, 88, Qt::KeepAspectRatio, Qt::FastTransformation)
          .save(folder + "/" + nameOf(frame) + "-" + name + (dark ? "-dark" : "-light") + "@4x.png");
    }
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

  // Wherever the plain glyph's outline runs, a pixel within a point of it stands out from the
  // tray by at least 3:1, on light and dark trays and whatever the desktop prefers: the ink or
  // its edge traces the shape. (A white glyph on trayer's grey stood out by 1.4:1.)
  void itsOutlineReadsOnLightAndDarkTrays() {
    for (const auto& frame : {MenuBarFrame::still(Kind::idle), MenuBarFrame::still(Kind::pending),
                              MenuBarFrame::still(Kind::hubDown), MenuBarFrame::wave(3)}) {
      const QImage plain = MenuBarGlyphs::image(frame);
      const auto inside = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < plain.width() && y < plain.height() && qAlpha(plain.pixel(x, y)) >= 128;
      };
      for (const auto& [tone, name] : tones) {
        for (const QColor& tray : trays) {
          const QImage shot = onTray(frame, tone, tray);
          int outline = 0, traced = 0;
          for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
              if (!inside(x, y) || (inside(x - 1, y) && inside(x + 1, y) && inside(x, y - 1) && inside(x, y + 1)))
                continue;
              ++outline;
              bool readable = false;
              for (int dy = -2; dy <= 2 && !readable; ++dy) {
                for (int dx = -2; dx <= 2 && !readable; ++dx) {
                  const QPoint at(x + dx, y + dy);
                  readable = shot.rect().contains(at) && contrast(shot.pixelColor(at), tray) >= 3;
                }
              }
              traced += readable;
            }
          }
          QVERIFY(outline > 50);
          QVERIFY2(traced == outline, qPrintable(QString("%1 %2 on %3: %4 of %5 outline pixels read")
                                                     .arg(nameOf(frame), name, tray.name())
                                                     .arg(traced)
                                                     .arg(outline)));
        }
      }
    }
  }

  // Dark ink where the desktop prefers light or says nothing, light ink where it prefers dark.
  void itsInkFollowsTheDesktopsPreference() {
    // The middle of the body, below the grille.
    const QPoint body(8 * 2, 19 * 2);
    for (const auto& [tone, name] : tones) {
      const QColor ink = MenuBarGlyphs::forTray(MenuBarGlyphs::image(Kind::idle), tone).pixelColor(body);
      QVERIFY2(ink.alpha() == 255, name);
      QCOMPARE(luminance(ink) > 0.5, tone == Tone::dark);
    }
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
