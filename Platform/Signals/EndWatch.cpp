#include "Platform/Signals/EndWatch.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <thread>

namespace velmo::EndWatch {
namespace {

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void start(pid_t parent, std::function<void()> onEnd, std::chrono::milliseconds interval) {
  const sigset_t set = endingSignals();
  // Blocked, not ignored. A program started in the background or under nohup inherits some of
  // them ignored, and whether sigwait still gets an ignored one is left open by POSIX; so their
  // default action comes back, which the block keeps from ever running.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) std::signal(signal, SIG_DFL);
  auto shared = std::make_shared<std::function<void()>>(std::move(onEnd));
  std::thread([set, shared] {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    (*shared)();
  }).detach();
  std::thread([parent, interval, shared] {
    while (::getppid() == parent) std::this_thread::sleep_for(interval);
    (*shared)();
  }).detach();
}

}  // namespace velmo::EndWatch
