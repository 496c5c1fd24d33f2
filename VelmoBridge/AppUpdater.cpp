/*
 * Prepares the updater on the caller's thread and builds it on another. make() gathers the install
 * prefix, the environment and hooks into the models in one launch value, moves that into a new
 * thread, and posts the finished updater back through onMain(). The launch also carries Qt timers
 * for sleeping and an HTTPS remote whose refreshes run on a separate asio loop, with outcomes
 * posted back the same way. checkNow() later uses the finished updater and reports to the model.
 */
#include "VelmoBridge/AppUpdater.h"

#include "Platform/Desktop/UserDefaults.h"
#include "Platform/System/SystemVersion.h"
#include "Platform/System/UserAccount.h"
#include "Platform/Time/Clock.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/UpdateSource.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoRelease/UpdateConfig.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <thread>

namespace velmo::AppUpdater {

namespace {

void onMain(std::function<void()> task) {
  // Queued even when called from the main thread, so the task runs on a later turn of the loop and
  // not inside the caller.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

// A single-shot timer on the main loop; cancelling reports false at once.
Updater::Sleep mainLoopSleep() {
  // Call this on the main thread: the timer is a child of the application object and needs that
  // thread's event loop.
  return [](std::chrono::seconds span, std::function<void(bool)> done) -> std::function<void()> {
    // Timeout and cancel share the callback. Whichever comes first swaps it for null, so it runs
    // once: cancelling after a timeout does nothing, and a timeout after a cancel finds nothing to
    // call.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(done));
    QPointer<QTimer> timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::VeryCoarseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [shared, timer] {
      timer->deleteLater();
      if (auto finish = std::exchange(*shared, nullptr)) finish(true);
    });
    timer->start(std::chrono::milliseconds(span));
    return [shared, timer] {
      // The timer may already be deleted after firing; the QPointer is null by then.
      if (timer) timer->deleteLater();
      if (auto finish = std::exchange(*shared, nullptr)) finish(false);
    };
  };
}

// The HTTPS channel's refreshes, on a loop of their own; it ends with the last refresh function.
struct HTTPSLoop {
  HTTPSLoop(const EnvironmentMap& environment, const std::filesystem::path& mirror, std::string manifest, std::string key)
      : session(io.get_executor(), Clock::system(), URLSessionConfiguration{std::nullopt, URLProxy::fromEnvironment(environment)}),
        channel{.mirror = mirror,
                .manifestURL = std::move(manifest),
                .publicKey = std::move(key),
                .allowsLocalHTTP = false,
                .interval = UpdateConfig::checkInterval,
                .osVersion = SystemVersion::current(),
                .transport = std::make_shared<URLSessionTransport>(session)},
        thread([this] { io.run(); }) {}
  // Stopping makes run() return even with a refresh pending, whose callback is then not called.
  // The join must come before the members go, since the thread uses them.
  ~HTTPSLoop() {
    work.reset();
    io.stop();
    thread.join();
  }

  boost::asio::io_context io{1};
  // Keeps run() from returning while no refresh is under way; without it the thread would end
  // before the first one.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  URLSession session;
  HTTPSUpdateChannel channel;
  // Declared last so that it starts after the loop, session and channel are built.
  std::thread thread;
};

// Why the updater stays off when the build names no update server or key.
std::variant<Updater::Remote, std::string> httpsRemote(const EnvironmentMap& environment,
                                                       const std::filesystem::path& mirror) {
  const auto manifest = UpdateConfig::manifestURL();
  if (!manifest) return "this build names no update server";
  const auto key = UpdateConfig::updatePublicKey();
  if (!key) return "this build names no update key";
  // Made only once both values are present, so a build without them starts no thread.
  auto loop = std::make_shared<HTTPSLoop>(environment, mirror, *manifest, *key);
  return Updater::Remote{
      *manifest, [loop](std::int64_t build, bool force, std::function<void(const HTTPSRefreshOutcome&)> done) {
        // The refresh and its completion handler run on the loop's thread. The handler holds no
        // share of the loop, so it cannot be the one to destroy it there, where the join would be
        // a thread joining itself.
        boost::asio::co_spawn(loop->io, loop->channel.refresh(build, force),
                              [done = std::move(done)](std::exception_ptr, HTTPSRefreshOutcome outcome) {
                                onMain([done, outcome = std::move(outcome)] { done(outcome); });
                              });
      }};
}

}  // namespace

std::thread make(const EnvironmentMap& environment, MacModel& model, SetupModel& setup, std::function<void()> quit,
                 std::function<void(std::shared_ptr<Updater>)> ready, const std::filesystem::path& systemctl) {
  const auto prefix = UserAccount::installPrefix();
  if (!prefix) {
    onMain([ready = std::move(ready)] { ready(nullptr); });
    // The empty thread is not joinable, so the caller has to test before joining. ready still gets
    // its answer, through the main loop.
    return {};
  }
  const auto home = environment.find("HOME");
  Updater::Launch launch;
  launch.app = *prefix;
  launch.home = UserAccount::homeFolder(home == environment.end() ? std::nullopt
                                                                  : std::optional<std::string_view>(home->second));
  launch.environment = environment;
  if (const auto& defaults = model.defaults()) launch.channelPreference = defaults->string(UpdateSource::preferenceKey);
  // The build's own key: never one from the environment, which anyone starting us could set.
  launch.sealKey = CodeSealVerifier::configuredKey();
  launch.team = CodeSealVerifier::configuredTeam();
  // Background tasks each get a detached thread that nothing here joins; the second executor
  // brings work back to the main thread.
  launch.executors = {[](Updater::Task task) { std::thread(std::move(task)).detach(); }, &onMain};
  launch.sleep = mainLoopSleep();
  // Asked anew at each call, so it sees the setup's state at that moment. This hook and the next
  // hold plain references: the models must live as long as either can be called.
  launch.blocker = [&model, &setup] { return model.updateBlocker(setup.confirming().has_value() || setup.busy()); };
  launch.onPhaseChange = [&model](const Updater::Phase& phase) { model.noteUpdate(phase); };
  launch.terminate = std::move(quit);
  launch.https = [environment](const std::filesystem::path& mirror) { return httpsRemote(environment, mirror); };
  launch.systemctl = systemctl;
  // What runs here only reads the launch's values; the models are used on the main thread.
  return std::thread([launch = std::move(launch), ready = std::move(ready)]() mutable {
    std::shared_ptr<Updater> updater = Updater::live(std::move(launch));
    onMain([updater = std::move(updater), ready = std::move(ready)] { ready(updater); });
  });
}

void checkNow(Updater& updater, MacModel& model) {
  // Clears the previous result before starting. Done afterwards, it could wipe out an answer that
  // had already arrived.
  model.noteUpdateCheck(std::nullopt);
  updater.checkNow([&model](const Updater::CheckResult& result) { model.noteUpdateCheck(result); });
}

}  // namespace velmo::AppUpdater
