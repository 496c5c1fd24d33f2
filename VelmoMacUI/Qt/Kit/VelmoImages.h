#pragma once
// The one image provider of the views, "image://velmo/<id>": "brand" (the product's mark),
// "logo/<resource name>" (an agent's logo), "qr/<percent-encoded text>" (a pairing code),
// "tray/<frame>/<light|dark>" (a frame of the tray icon), "held/<n>" (an image a model drew, as
// it is). The requested size is the side in pixels; the brand mark and QR codes are drawn at it.

#include <QQuickImageProvider>

#include <memory>

namespace velmo {

namespace PairingQR {
struct Image;
}
class LogoImages;

class VelmoImages final : public QQuickImageProvider {
 public:
  explicit VelmoImages(std::shared_ptr<LogoImages> logos);

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // Keeps an image for the views until dropped: its source, "image://velmo/held/<n>", new for
  // every image. Any thread; the provider may read on the image loader's.
  static QString hold(QImage image);
  static QString hold(const PairingQR::Image& image);
  static void drop(const QString& source);

 private:
  std::shared_ptr<LogoImages> logos_;
};

}  // namespace velmo
