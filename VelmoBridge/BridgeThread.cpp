#include "VelmoBridge/BridgeThread.h"

#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>

namespace velmo {

struct BridgeThread::State {
  boost::asio::io_context io{1};
  std::optional<LocalBridge> bridge;
  std::thread thread;
};

BridgeThread::BridgeThread() : state_(std::make_unique<State>()) {}

std::unique_ptr<BridgeThread> BridgeThread::start(const EnvironmentMap& environment, LocalBridge::Log log) {
  std::unique_ptr<BridgeThread> out(new BridgeThread());
  State& s = *out->state_;
  try {
    s.bridge.emplace(s.io, environment, std::move(log));
  } catch (const LocalBridge::NotStarted&) {
    return nullptr;  // the log says why; nothing retries it before the next launch
  }
  s.bridge->start([&io = s.io] { io.stop(); });
  s.thread = std::thread([&io = s.io] { io.run(); });
  return out;
}

void BridgeThread::stop() {
  if (!state_->thread.joinable()) return;
  state_->bridge->stop();
  state_->thread.join();
  // Also the cloud store's call under way, and everything the bridge holds, before the app goes
  // on to stop what that call could still reach.
  state_->bridge.reset();
}

BridgeThread::~BridgeThread() { stop(); }

}  // namespace velmo
