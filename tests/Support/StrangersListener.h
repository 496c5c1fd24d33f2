#pragma once
// A program of another local user (nobody) listening on a port of ours, as one of our servers
// would: it records whatever reaches it and answers each connection, once that has gone quiet
// for half a second or ended, with the given bytes. Starting it needs root; tests skip without.
//
// With `handOver` it takes one connection only: it accepts it, stops listening, so that the
// port is free for another listener, and keeps the connection open until the test stops it.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace velmo::testing {

inline constexpr uid_t strangerID = 65534;  // nobody

// Why a test of another user's listener cannot run here; empty when it can.
std::string withoutStranger();

struct StrangerOptions {
  std::string address = "127.0.0.1";  // or "0.0.0.0", or "::" for a dual-stack socket
  std::string answer{};
  bool handOver = false;
};

class StrangersListener {
 public:
  explicit StrangersListener(std::uint16_t port, StrangerOptions options = {});
  ~StrangersListener();
  StrangersListener(const StrangersListener&) = delete;
  StrangersListener& operator=(const StrangersListener&) = delete;

  bool ready() const { return listening_; }

  // With handOver: waits until it has accepted its connection and stopped listening.
  bool handedOver() { return next() == 'h'; }

  // Everything that connections brought it; stops it.
  std::string received();

 private:
  char next();

  StrangerOptions options_;
  pid_t pid_ = -1;
  int ready_ = -1, record_ = -1, control_ = -1;
  bool listening_ = false;
  std::string received_;
};

}  // namespace velmo::testing
