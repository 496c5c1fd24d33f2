#include "MenuBarGlyph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace velmo::MenuBarGlyphs {
namespace {

constexpr QPointF arcCentre{12.5, 6.75};

void fillRounded(QPainter& p, const QRectF& rect, double radius) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(rect, radius, radius);
  p.fillPath(path, p.brush());
}

void stroke(QPainter& p, double width, QColor colour = Qt::black) {
  QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
}

// The arc opening to the right of the antenna, from minus to plus its half-angle.
void arc(QPainter& p, double radius, double halfAngle) {
  const QRectF box(arcCentre.x() - radius, arcCentre.y() - radius, 2 * radius, 2 * radius);
  p.drawArc(box, static_cast<int>(-halfAngle * 16), static_cast<int>(2 * halfAngle * 16));
}

void base(QPainter& p) {
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  fillRounded(p, {10, 2, 2, 7}, 1);   // antenna
  fillRounded(p, {3, 7, 10, 13}, 2.5);  // body
  // What is filled next becomes transparent: the screen and the grille.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  fillRounded(p, {5, 9, 6, 5}, 1);
  p.fillRect(QRectF(5, 15, 6, 1), Qt::black);
  p.fillRect(QRectF(5, 17, 6, 1), Qt::black);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  stroke(p, 1.1);
  const QPointF check[] = {{6.5, 11.4}, {7.7, 12.5}, {9.6, 10.4}};
  p.drawPolyline(check, 3);
}

void decorate(MenuBarGlyph::Kind kind, QPainter& p) {
  switch (kind) {
    case MenuBarGlyph::Kind::pending:
      // A disc cut out of the corner keeps a clear ring of one point round the dot.
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::black);
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      p.drawEllipse(QRectF(12.5, 1.5, 8, 8));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      p.drawEllipse(QRectF(13.5, 2.5, 6, 6));
      break;
    case MenuBarGlyph::Kind::hubDown:
      // The slash with a clear margin of one point on each side.
      p.setCompositionMode(QPainter::CompositionMode_Clear);
      stroke(p, 3.5);
      p.drawLine(QPointF(2, 3.5), QPointF(15, 19.5));
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
      stroke(p, 1.5);
      p.drawLine(QPointF(2, 3.5), QPointF(15, 19.5));
      break;
    case MenuBarGlyph::Kind::idle:
      stroke(p, 1.5);
      arc(p, 2.75, 55);
      arc(p, 5.5, 45);
      break;
  }
}

QImage blank(int scale) {
  QImage out(size * scale, size * scale, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  out.setDevicePixelRatio(scale);
  return out;
}

QImage drawn(const MenuBarFrame& frame, int scale) {
  QImage out = blank(scale);
  QPainter p(&out);
  draw(frame, p);
  return out;
}

struct FrameOrder {
  bool operator()(const MenuBarFrame& a, const MenuBarFrame& b) const {
    return std::tuple(a.type, a.kind, a.step) < std::tuple(b.type, b.kind, b.step);
  }
};

}  // namespace

void draw(MenuBarGlyph::Kind kind, QPainter& painter) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  base(painter);
  decorate(kind, painter);
  painter.restore();
}

void draw(const MenuBarFrame& frame, QPainter& painter) {
  if (frame.type == MenuBarFrame::Type::still) {
    draw(frame.kind, painter);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  base(painter);
  if (frame.step >= 1 && frame.step <= 3) {
    const auto& now = MenuBarAnimation::waveArcs[frame.step - 1];
    stroke(painter, 1.5);
    arc(painter, now.radius, now.halfAngle);
    if (frame.step > 1) {
      const auto& before = MenuBarAnimation::waveArcs[frame.step - 2];
      stroke(painter, 1.5, QColor::fromRgbF(0, 0, 0, 0.35));
      arc(painter, before.radius, before.halfAngle);
    }
  }
  painter.restore();
}

const QImage& image(const MenuBarFrame& frame) {
  // At most seven frames: three still, four of the wave.
  static std::map<MenuBarFrame, QImage, FrameOrder> cache;
  auto hit = cache.find(frame);
  if (hit == cache.end()) hit = cache.emplace(frame, drawn(frame, 2)).first;
  return hit->second;
}

QImage image(MenuBarGlyph::Kind kind, int scale) { return drawn(MenuBarFrame::still(kind), scale); }

namespace {

// Inks of the two tones: near black and near white, each far from a tray of the other tone.
const QColor darkInk(0x1d, 0x1d, 0x1f);
const QColor lightInk(0xf5, 0xf5, 0xf7);

QImage filled(const QImage& image, const QColor& colour) {
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), colour);
  return out;
}

// The shape spread by `radius` pixels every way: each pixel takes the highest alpha within
// that distance, so the spread keeps the drawing's soft edge.
QImage spread(const QImage& image, int radius) {
  const QImage in = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(in.devicePixelRatio());
  std::vector<QPoint> disc;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (dx * dx + dy * dy <= radius * radius) disc.emplace_back(dx, dy);
    }
  }
  for (int y = 0; y < in.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < in.width(); ++x) {
      int alpha = 0;
      for (const QPoint& d : disc) {
        const int sx = x + d.x(), sy = y + d.y();
        if (sx < 0 || sy < 0 || sx >= in.width() || sy >= in.height()) continue;
        alpha = std::max(alpha, qAlpha(reinterpret_cast<const QRgb*>(in.constScanLine(sy))[sx]));
      }
      line[x] = qPremultiply(qRgba(0, 0, 0, alpha));
    }
  }
  return out;
}

}  // namespace

QImage tinted(const QImage& image, bool lightTray) { return filled(image, lightTray ? Qt::black : Qt::white); }

QImage forTray(const QImage& image, TrayTone tone) {
  const bool onDark = tone == TrayTone::dark;
  // A point of edge, whatever the image's pixels a point.
  const int radius = std::max(1, static_cast<int>(std::lround(image.devicePixelRatio())));
  QImage out = filled(spread(image, radius), onDark ? darkInk : lightInk);
  QPainter p(&out);
  p.drawImage(QPointF(0, 0), filled(image, onDark ? lightInk : darkInk));
  return out;
}

}  // namespace velmo::MenuBarGlyphs
