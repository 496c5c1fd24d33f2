#pragma once
// What the views of Velmo.UI read beside their models: the desktop's appearance and the
// agents' logos, installed once per QML engine together with the one image provider.

#include <QObject>

#include <memory>

class QQmlEngine;

namespace velmo {

class AgentLogos;
class AppearanceSettings;
class LogoImages;

class UIKit : public QObject {
  Q_OBJECT

 public:
  // Puts the kit into the engine: the image provider "velmo" (the brand mark, pairing QR
  // codes and agent logos), the services the module's singletons read, and the import path of
  // the compiled module. Both services must outlive the engine.
  static UIKit& install(QQmlEngine& engine, AppearanceSettings& appearance, const AgentLogos& logos);
  // The kit of an engine; null when none was installed.
  static UIKit* of(QQmlEngine* engine);

  AppearanceSettings& appearance() const noexcept { return appearance_; }
  LogoImages& logos() const noexcept { return *logos_; }

 private:
  UIKit(QQmlEngine& engine, AppearanceSettings& appearance, const AgentLogos& logos);

  AppearanceSettings& appearance_;
  std::shared_ptr<LogoImages> logos_;
};

}  // namespace velmo
