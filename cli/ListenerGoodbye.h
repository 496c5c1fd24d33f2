#pragma once
// The claude listener's goodbye: when the process is told to end or loses its parent, it tells
// the hub that this listener is leaving, so that the phone stops showing the session as
// listening, and exits 0. The goodbye and the exit happen once per process, whoever asks first.

#include "cli/HubClient.h"

#include <sys/types.h>

#include <string>

namespace velmo::ListenerGoodbye {

inline constexpr double timeoutSeconds = 1;
inline constexpr std::string_view path = "/v1/listen/claude";

// Prepares the goodbye with the client and body, and watches for SIGTERM, SIGHUP, SIGINT and a
// parent other than `parent`, each of which calls leave(). Call once, before any other thread
// starts.
void arm(const HubClient& client, std::string body, pid_t parent);

// Sends the goodbye when armed, waiting at most its timeout, and exits 0. A second caller
// waits here until the process is gone.
[[noreturn]] void leave();

// From here the process ends without a goodbye: neither a signal nor a lost parent sends one
// any more. When a goodbye is already under way, this waits until it has ended the process.
void forgo();

}  // namespace velmo::ListenerGoodbye
