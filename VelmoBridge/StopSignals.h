#pragma once
// SIGTERM and SIGINT as events of Qt's loop: blocked from the start, then read from a signalfd
// on the main thread, so they run the app's one stop sequence instead of ending it mid-way.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmo {

class StopSignals {
 public:
  // Blocks both signals in this thread, so in every thread made after it.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Once Qt's loop is made: `stop` runs on the main thread at the first of them.
  void whenReceived(std::function<void()> stop);

 private:
  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace velmo
