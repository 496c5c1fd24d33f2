#include "cli/ListenerGoodbye.h"

#include "Platform/Signals/EndWatch.h"

#include <unistd.h>

#include <mutex>
#include <optional>

namespace velmo::ListenerGoodbye {
namespace {

struct Prepared {
  std::optional<HubClient> client;
  std::string body;
};

// Set once by arm(), before the threads that read it start.
Prepared& prepared() {
  static Prepared value;
  return value;
}

// Taken by the one caller that ends the process, and never released.
std::mutex& ending() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void arm(const HubClient& client, std::string body, pid_t parent) {
  prepared().client.emplace(client);
  prepared().body = std::move(body);
  EndWatch::start(parent, [] { leave(); });
}

void leave() {
  ending().lock();
  if (const Prepared& goodbye = prepared(); goodbye.client) {
    try {
      goodbye.client->send("POST", path, goodbye.body, timeoutSeconds, 4096);
    } catch (...) {
      // Best effort: the hub ends the listener's lease on its own.
    }
  }
  // _exit: other threads still run, and velmo keeps nothing buffered that exit() would flush.
  ::_exit(0);
}

void forgo() { ending().lock(); }

}  // namespace velmo::ListenerGoodbye
