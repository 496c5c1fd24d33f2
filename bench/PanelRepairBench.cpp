// The open tray panel following its bridge: each log line that fails or recovers the cloud
// makes the repair tiles again (the desktop's settings tool looked up on PATH) and draws the
// panel once. What the GUI thread spends per change. Target: under one frame, 16 ms.

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "bench/QtBench.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <memory>

namespace velmo {
namespace {

void BM_BridgeFailsAndRecoversInTheOpenPanel(benchmark::State& state) {
  benchApplication();
  boost::asio::io_context io;
  auto model = MacModel::fixture({.hub = HubStatus::online, .agents = {.byAgent = {{"claude", AgentLink::connected}}}},
                                 MacModel::Executors{&io, [](MacModel::Task task) { task(); }});
  ModelFace face(*model);

  FixedAppearanceSettings appearance;
  AgentLogos logos(AgentLogos::installedFolders(), [](std::string_view) {});
  QQmlEngine engine;
  UIKit::install(engine, appearance, logos);
  engine.rootContext()->setContextProperty("appFace", &face);
  QQmlComponent component(&engine);
  component.setData("import QtQuick\nimport Velmo.UI\nMenuView { model: appFace; menuScreenHeight: 900 }",
                    QUrl("qrc:/bench.qml"));
  QQuickWindow window;
  std::unique_ptr<QObject> made = showView(component, window, QSize(360, 600), state);
  if (!made) return;

  bool failed = false;
  for (auto _ : state) {
    failed = !failed;
    model->noteBridgeLog(failed ? "store save failed: CKErrorDomain 4" : "hub connected");
    QCoreApplication::processEvents();
    window.grabWindow();
  }
  made.reset();
}
BENCHMARK(BM_BridgeFailsAndRecoversInTheOpenPanel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmo
