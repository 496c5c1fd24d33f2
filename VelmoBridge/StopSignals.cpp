/*
 * Turns a pending stop signal into a readable descriptor watched by a socket notifier, so the
 * callback runs as ordinary event-loop code.
 */
#include "VelmoBridge/StopSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace velmo {

StopSignals::StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  descriptor_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  // The notifier goes first, so that it never watches a closed descriptor.
  notifier_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void StopSignals::whenReceived(std::function<void()> stop) {
  if (descriptor_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, stop = std::move(stop)] {
    signalfd_siginfo info;
    // Empties the descriptor; the non-blocking read fails once nothing is queued, so signals
    // pending together give one stop.
    while (::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    stop();
  });
}

}  // namespace velmo
