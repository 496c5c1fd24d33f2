#pragma once
// Notices that a short-lived program is told to end, or has lost the process that started it,
// so that it can say goodbye before it goes. The three ending signals are blocked in every
// thread and taken with sigwait on a thread of their own, so none of them ends the process
// before its goodbye, whichever thread the kernel would have picked; a second thread checks the
// parent process now and then, since a program whose parent ended is handed to another one
// without being told.

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace velmo::EndWatch {

inline constexpr std::chrono::seconds parentCheckInterval{5};

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread, which every thread started after it
// inherits: call it before the program starts any other thread. Then starts two detached
// threads: one calls `onEnd` when one of those signals arrives, the other when the parent
// process is no longer `parent` (checked every `interval`). Both may call it, even at once; it
// is meant to end the process.
void start(pid_t parent, std::function<void()> onEnd, std::chrono::milliseconds interval = parentCheckInterval);

}  // namespace velmo::EndWatch
