#include "VelmoShared/Home/ProcessLock.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/ASCII.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace velmo::ProcessLock {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// How long a second process waits for the holder's id to appear before it says none.
constexpr auto holderPatience = 1s;
constexpr auto holderPoll = 10ms;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The live process id that the lock file names; nothing when it names none, or only one that
// has ended (a process that took the lock writes its id a moment later, over that of a killed
// one).
std::optional<pid_t> holder(const fs::path& file) {
  std::optional<std::string> text;
  try {
    text = PrivateFile::read(file, 64);
  } catch (const fs::filesystem_error&) {
    return std::nullopt;
  }
  if (!text || !text->ends_with('\n')) return std::nullopt;
  text->pop_back();
  const std::optional<pid_t> pid = Text::integer<pid_t>(*text);
  if (!pid || *pid <= 0 || !alive(*pid)) return std::nullopt;
  return *pid;
}

}  // namespace

std::variant<FileLock, Held> take(const fs::path& file) {
  if (std::optional<FileLock> lock = FileLock::tryLock(file)) {
    lock->write(std::to_string(::getpid()) + "\n");
    return std::move(*lock);
  }
  const auto deadline = std::chrono::steady_clock::now() + holderPatience;
  std::optional<pid_t> pid = holder(file);
  while (!pid && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(holderPoll);
    pid = holder(file);
  }
  return Held{pid};
}

}  // namespace velmo::ProcessLock
