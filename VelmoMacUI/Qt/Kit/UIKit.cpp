/*
 * Makes the kit as a child of the engine, so the engine deletes it and of() can find it again by
 * type among the direct children.
 */
#include "VelmoMacUI/Qt/Kit/UIKit.h"

#include "VelmoMacUI/Qt/Kit/LogoImages.h"
#include "VelmoMacUI/Qt/Kit/VelmoImages.h"

#include <QQmlEngine>

namespace velmo {

UIKit::UIKit(QQmlEngine& engine, AppearanceSettings& appearance, const AgentLogos& logos)
    : QObject(&engine), appearance_(appearance), logos_(std::make_shared<LogoImages>(logos)) {}

UIKit& UIKit::install(QQmlEngine& engine, AppearanceSettings& appearance, const AgentLogos& logos) {
  auto* kit = new UIKit(engine, appearance, logos);
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  // The engine takes ownership of the provider, which shares the logo images with the kit.
  engine.addImageProvider(QStringLiteral("velmo"), new VelmoImages(kit->logos_));
  return *kit;
}

UIKit* UIKit::of(QQmlEngine* engine) { return engine ? engine->findChild<UIKit*>(QString(), Qt::FindDirectChildrenOnly) : nullptr; }

}  // namespace velmo
