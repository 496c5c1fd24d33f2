#pragma once
// The agents' logo images as Qt images. Found images are kept; a miss is not, so a later
// lookup asks the bundle again.

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QString>

namespace velmo {

class AgentLogos;

class LogoImages {
 public:
  explicit LogoImages(const AgentLogos& logos) : logos_(logos) {}

  // A null image when the resource is missing or unreadable. Any thread.
  QImage image(const QString& name);

 private:
  const AgentLogos& logos_;
  QMutex mutex_;
  QHash<QString, QImage> found_;
};

}  // namespace velmo
