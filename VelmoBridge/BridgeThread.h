#pragma once
// The cloud bridge inside the app: its own thread and io_context, as velmo-bridge runs it.

#include "VelmoBridgeCore/Bridge/LocalBridge.h"

#include <memory>

namespace velmo {

class BridgeThread {
 public:
  // Builds the bridge (its lines go to `log`, from the bridge's thread) and starts its thread.
  // Nothing when it cannot start; the reason is logged by then.
  static std::unique_ptr<BridgeThread> start(const EnvironmentMap& environment, LocalBridge::Log log);
  // Stops and joins.
  ~BridgeThread();
  BridgeThread(const BridgeThread&) = delete;
  BridgeThread& operator=(const BridgeThread&) = delete;

  // Asks the bridge to end, waits for its thread and for the cloud store's call under way, and
  // lets go of the bridge.
  void stop();

 private:
  BridgeThread();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmo
