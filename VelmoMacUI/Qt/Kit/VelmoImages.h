#pragma once
// The one image provider of the views, "image://velmo/<id>": "brand" (the product's mark),
// "logo/<resource name>" (an agent's logo), "qr/<percent-encoded text>" (a pairing code),
// "tray/<frame>/<light|dark>" (a frame of the tray icon). The requested size is the side in
// pixels; the brand mark and QR codes are drawn at it.

#include <QQuickImageProvider>

#include <memory>

namespace velmo {

class LogoImages;

class VelmoImages final : public QQuickImageProvider {
 public:
  explicit VelmoImages(std::shared_ptr<LogoImages> logos);

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  std::shared_ptr<LogoImages> logos_;
};

}  // namespace velmo
