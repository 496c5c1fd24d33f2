// One tick of the cards' shared clock with 20 cards on view and no fixed time: what the GUI
// thread spends redrawing the time lines each second. Target: at most 2 ms.

#include "Platform/Desktop/AppearanceSettings.h"
#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoShared/Requests/VelmoRequest.h"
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

#include <cstdio>
#include <memory>
#include <string>

namespace velmo {
namespace {

// Measures face.tick() together with the event processing that follows it; building the model, the
// engine and the view stays outside the timed loop.
void BM_ClockTickWithTwentyCards(benchmark::State& state) {
  benchApplication();
  MacModel::Fixture values;
  // Created three minutes ago with ten to live, the requests have about seven minutes left, so the
  // time lines are partway through their span while the benchmark runs.
  const auto created = std::chrono::system_clock::now() - std::chrono::minutes(3);
  for (int i = 0; i < 20; ++i) {
    VelmoRequest request;
    request.id = "r" + std::to_string(i);
    request.agent = "claude";
    // Every fourth card is a question: 5 questions and 15 permissions.
    request.kind = i % 4 == 3 ? VelmoRequest::Kind::question : VelmoRequest::Kind::permission;
    request.title = "Bash";
    request.detail = "ls -la src/" + std::to_string(i);
    request.createdAt = created;
    request.expiresAt = created + std::chrono::minutes(10);
    values.pending.push_back(std::move(request));
  }
  boost::asio::io_context io;
  // Tasks given to the second executor run at once on this thread.
  auto model = MacModel::fixture(std::move(values), MacModel::Executors{&io, [](MacModel::Task task) { task(); }});
  ModelFace face(*model);

  FixedAppearanceSettings appearance;
  AgentLogos logos(AgentLogos::installedFolders(), [](std::string_view) {});
  QQmlEngine engine;
  UIKit::install(engine, appearance, logos);
  // The engine does not own a context property, so face is declared before the engine and outlives
  // it.
  engine.rootContext()->setContextProperty("appFace", &face);
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
import Velmo.UI
Column {
  width: 344
  Repeater {
    model: appFace.pending
    delegate: RequestCard {
      required property var model
      face: appFace
      width: 344
      request: model.request
    }
  }
})",
                    QUrl("qrc:/bench.qml"));
  QQuickWindow window;
  std::unique_ptr<QObject> made = showView(component, window, QSize(360, 800), state);
  if (!made) return;

  for (auto _ : state) {
    face.tick();
    // Handles the events the tick has queued, so their cost counts in the same iteration.
    QCoreApplication::processEvents();
  }
  // Destroys the view while its window and engine still exist.
  made.reset();
}
// Reported in microseconds, so the 2 ms target reads as 2000.
BENCHMARK(BM_ClockTickWithTwentyCards)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmo
