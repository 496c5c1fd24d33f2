#pragma once
// A terminal launcher for starter tests: records the scripts it is given, and fails or holds
// each launch until released when told to.

#include "Platform/Terminal/StartLauncher.h"
#include "Platform/Time/Timer.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace velmo::testing {

class FakeLauncher final : public StartLauncher {
 public:
  explicit FakeLauncher(const boost::asio::any_io_executor& executor, Clock& clock) : release_(executor, clock) {}

  boost::asio::awaitable<void> launch(std::filesystem::path script) override {
    scripts.push_back(script);
    if (hold) {
      held = true;
      co_await release_.waitUntil(Clock::time_point::max());
      held = false;
    }
    if (fail) throw std::runtime_error("no terminal");
  }
  void release() { release_.cancel(); }

  std::vector<std::filesystem::path> scripts;
  bool fail = false;
  bool hold = false;
  bool held = false;

 private:
  Timer release_;
};

}  // namespace velmo::testing
