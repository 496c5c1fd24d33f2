#pragma once
// One process of a program per home folder: a lock on a file in the home, held for the whole
// life of the process that took it, with its process id in it, so that a second one can name
// the first and leave. The kernel lets go of the lock when the process ends, however it ends.

#include "VelmoShared/Home/FileLock.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <variant>

namespace velmo::ProcessLock {

// Another process holds the lock: its id, once it has written it; none when it has not within
// a second (it writes it a moment after taking the lock) or names a process that has ended.
struct Held {
  std::optional<pid_t> holder;
};

// Takes the lock on `file` (made with mode 0600, never through a symbolic link) and writes this
// process's id into it, or says who holds it. Throws filesystem_error when the lock cannot be
// taken at all.
std::variant<FileLock, Held> take(const std::filesystem::path& file);

}  // namespace velmo::ProcessLock
