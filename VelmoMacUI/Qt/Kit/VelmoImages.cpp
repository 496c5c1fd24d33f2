/*
 * Serves the pictures that QML asks for by id: requestImage picks a branch by the id's prefix and
 * hands the rest of the id to a helper that draws or looks up the image. An id with no branch, or
 * a helper that fails, gives a null image. Held images go another way: hold() stores one in a
 * process-wide map and returns its source, requestImage reads it back, and drop() removes it. A
 * mutex guards that map, since the two sides may run on different threads.
 */
#include "VelmoMacUI/Qt/Kit/VelmoImages.h"

#include "VelmoCore/Pairing/PairingQR.h"
#include "VelmoMacUI/Qt/Kit/LogoImages.h"
#include "VelmoMacUI/Qt/Kit/MenuBarGlyph.h"
#include "VelmoShared/Branding/BrandMark.h"

#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>

namespace velmo {
namespace {

constexpr int defaultSide = 256;

// Takes the longer side as the square's side: 40 by 64 gives 64. An unset size has no positive
// side and gives 256.
int sideOf(const QSize& requested) {
  const int side = std::max(requested.width(), requested.height());
  return side > 0 ? side : defaultSide;
}

QImage brand(int side) {
  const auto png = BrandMark(side).png(1);
  if (!png) return {};
  QImage out;
  out.loadFromData(png->data(), static_cast<int>(png->size()), "PNG");
  return out;
}

QImage imageOf(const PairingQR::Image& image) {
  // This QImage only borrows the pixels, at four bytes each; the copy lets the result outlive the
  // source.
  const QImage view(image.rgba.data(), image.side, image.side, image.side * 4, QImage::Format_RGBA8888);
  return view.copy();
}

QImage qr(const QString& text, int side) {
  const auto image = PairingQR::image(text.toStdString(), side);
  if (!image) return {};
  return imageOf(*image);
}

const QString heldPrefix = QStringLiteral("image://velmo/held/");

struct Held {
  std::mutex lock;
  quint64 last = 0;
  std::map<QString, QImage> images;
};

Held& held() {
  static Held shared;
  return shared;
}

QImage heldImage(const QString& n) {
  Held& h = held();
  const std::lock_guard guard(h.lock);
  const auto found = h.images.find(n);
  return found == h.images.end() ? QImage() : found->second;
}

// "tray/<frame>/<light|dark>": a frame of the tray icon ("idle", "pending", "hubDown", "wave0"
// to "wave3") in the ink of a light or a dark backdrop.
QImage tray(const QString& id) {
  const QStringList parts = id.split('/');
  if (parts.size() != 2) return {};
  MenuBarFrame frame;
  if (parts[0].startsWith(QLatin1String("wave"))) {
    bool ok = false;
    const int step = parts[0].mid(4).toInt(&ok);
    // "wave2" gives step 2, while "wave" or "wavex" has no number and gives a null image.
    if (!ok) return {};
    frame = MenuBarFrame::wave(step);
  } else if (const auto kind = fromRawValue<MenuBarGlyph::Kind>(parts[0].toStdString())) {
    frame = MenuBarFrame::still(*kind);
  } else {
    return {};
  }
  return MenuBarGlyphs::tinted(MenuBarGlyphs::image(frame), parts[1] == QLatin1String("light"));
}

}  // namespace

QString VelmoImages::hold(QImage image) {
  Held& h = held();
  const std::lock_guard guard(h.lock);
  // Numbers start at 1 and are not reused after a drop, so a picture that QML cached under an old
  // source can't appear for a new image.
  const QString n = QString::number(++h.last);
  h.images.emplace(n, std::move(image));
  return heldPrefix + n;
}

QString VelmoImages::hold(const PairingQR::Image& image) { return hold(imageOf(image)); }

void VelmoImages::drop(const QString& source) {
  // Sources that hold() did not make are ignored, and dropping one twice does nothing.
  if (!source.startsWith(heldPrefix)) return;
  Held& h = held();
  const std::lock_guard guard(h.lock);
  h.images.erase(source.mid(heldPrefix.size()));
}

VelmoImages::VelmoImages(std::shared_ptr<LogoImages> logos)
    : QQuickImageProvider(QQuickImageProvider::Image), logos_(std::move(logos)) {}

QImage VelmoImages::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  QImage out;
  if (id == QLatin1String("brand")) {
    out = brand(sideOf(requestedSize));
  } else if (id.startsWith(QLatin1String("logo/"))) {
    out = logos_->image(id.mid(5));
  } else if (id.startsWith(QLatin1String("qr/"))) {
    out = qr(QUrl::fromPercentEncoding(id.mid(3).toUtf8()), sideOf(requestedSize));
  } else if (id.startsWith(QLatin1String("held/"))) {
    out = heldImage(id.mid(5));
  } else if (id.startsWith(QLatin1String("tray/"))) {
    out = tray(id.mid(5));
  }
  if (size) *size = out.size();
  return out;
}

}  // namespace velmo
