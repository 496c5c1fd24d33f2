// How fast the tray app's panel draws, the app object itself beside a real velmod: from a click
// on the label to the panel's first frame with 50 requests waiting (the first time, and again:
// the median of nine), and from `velmo hook` to the first frame that shows its card, the panel
// open (the median of nine). Prints one line per measure, in milliseconds; run by
// bench/tray-panel.sh, which starts the hub and the X server.
//
//   TrayPanelFrames VELMO

#include "VelmoBridge/DassikApp.h"
#include "VelmoBridge/TrayPresence.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace velmo;

// Runs Qt's loop until `done` holds, for at most ten seconds.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

int visibleCards(QQuickItem* in) {
  if (!in) return 0;
  int count = in->objectName() == QLatin1String("requestCard") && in->isVisible() ? 1 : 0;
  for (QQuickItem* child : in->childItems()) count += visibleCards(child);
  return count;
}

// Qt Quick's software renderer draws a frame inside the window's Expose or UpdateRequest event
// and signals nothing: the frame is on screen once that event has been handled.
class SoftwareFrames : public QObject {
 public:
  explicit SoftwareFrames(std::function<void()> drawn) : drawn_(std::move(drawn)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest) {
      QTimer::singleShot(0, this, [this] { drawn_(); });
    }
    return false;
  }

 private:
  std::function<void()> drawn_;
};

// Milliseconds from `act` to the end of the first frame after which `shown` holds.
double untilFrame(QQuickWindow* window, const std::function<void()>& act, const std::function<bool()>& shown) {
  QElapsedTimer timer;
  QEventLoop loop;
  double took = -1;
  const auto done = [&] {
    if (took >= 0 || !shown()) return;
    took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    loop.quit();
  };
  SoftwareFrames software(done);
  const bool drawsInEvents = window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
  if (drawsInEvents) window->installEventFilter(&software);
  const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, done);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  timer.start();
  act();
  loop.exec();
  QObject::disconnect(swapped);
  if (drawsInEvents) window->removeEventFilter(&software);
  return took;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A claude hook that waits for its answer, started as an agent starts it.
void startHook(const std::string& velmo, int n) {
  const std::string payload = R"({"hook_event_name":"PermissionRequest","session_id":"bench)" + std::to_string(n) +
                              R"(","cwd":"/tmp","tool_name":"Bash","tool_input":{"command":"git push origin b)" +
                              std::to_string(n) + R"("}})";
  const std::string command = "printf '%s' '" + payload + "' | '" + velmo + "' hook claude >/dev/null 2>&1 &";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not start a hook\n");
}

void answerAll(MacModel& model) {
  for (const auto& request : model.pending()) model.answer(request.id, VelmoAnswer::Decision::allow, std::nullopt, {});
  pumpUntil([&] { return model.pending().empty(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: TrayPanelFrames VELMO\n");
    return 2;
  }
  const std::string velmo = argv[1];
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Agent setup done, so that the panel shows the requests' cards and not the setup card.
  DassikApp app(processEnvironment(), [] {
    SetupDependencies dependencies = SetupDependencies::live("/nonexistent", processEnvironment());
    dependencies.services = std::make_shared<FixedLoginServices>(ServiceStatus::enabled);
    return std::make_unique<SetupModel>(std::move(dependencies), SetupModel::Executors::detached(&DassikApp::onMain));
  });
  app.launch();
  MacModel& model = app.model();
  QQuickWindow* panel = app.panel();
  if (!panel || !pumpUntil([&] { return model.hub() == HubStatus::online && app.setup().phase() == SetupPhase::ready; })) {
    std::fprintf(stderr, "the hub or setup did not come up\n");
    return 1;
  }
  QObject* label = app.presence()->labelWindow();
  const auto click = [&] {
    if (label) {
      QMetaObject::invokeMethod(label, "clicked");
    } else {
      app.togglePanel();
    }
  };

  const int waiting = 50;
  for (int n = 0; n < waiting; ++n) startHook(velmo, n);
  if (!pumpUntil([&] { return static_cast<int>(model.pending().size()) == waiting; })) {
    std::fprintf(stderr, "the %d requests did not arrive\n", waiting);
    return 1;
  }
  const auto cardsShown = [&] { return visibleCards(panel->contentItem()) > 0; };
  const double first = untilFrame(panel, click, cardsShown);
  std::vector<double> again;
  for (int run = 0; run < 9; ++run) {
    panel->hide();
    pumpUntil([&] { return !panel->isVisible(); });
    again.push_back(untilFrame(panel, click, cardsShown));
  }
  answerAll(model);

  std::vector<double> card;
  for (int run = 0; run < 9; ++run) {
    if (!panel->isVisible()) click();
    pumpUntil([&] { return panel->isExposed(); });
    const int before = visibleCards(panel->contentItem());
    card.push_back(untilFrame(
        panel, [&] { startHook(velmo, 100 + run); }, [&] { return visibleCards(panel->contentItem()) > before; }));
    answerAll(model);
  }
  std::printf("panel, click to first frame with %d waiting, first time: %.1f ms (target 300 ms)\n", waiting, first);
  std::printf("panel, click to first frame with %d waiting, again: %.1f ms (target 50 ms)\n", waiting, median(again));
  std::printf("velmo hook to its card's first frame: %.1f ms (target 200 ms)\n", median(card));
  app.stop();
  return 0;
}
