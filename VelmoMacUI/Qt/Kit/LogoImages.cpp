/*
 * Finds a logo in the cache by name, or loads it from the path the logos give.
 */
#include "VelmoMacUI/Qt/Kit/LogoImages.h"

#include "VelmoAgentLogos/AgentLogos.h"

#include <QMutexLocker>

namespace velmo {

QImage LogoImages::image(const QString& name) {
  // The lock also covers the loading, so two threads wanting one logo do not both load it.
  QMutexLocker lock(&mutex_);
  if (const auto hit = found_.constFind(name); hit != found_.constEnd()) return *hit;
  const auto path = logos_.path(name.toStdString());
  if (!path) return {};
  QImage loaded(QString::fromStdString(path->string()));
  if (!loaded.isNull()) found_.insert(name, loaded);
  return loaded;
}

}  // namespace velmo
