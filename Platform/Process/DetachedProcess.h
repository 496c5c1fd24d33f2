#pragma once
// A helper program started apart from us: in a session of its own, so the signals of our
// terminal do not reach it, with its standard streams on the null device and none of our other
// descriptors (listening sockets included).

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

class DetachedProcess {
 public:
  using Environment = std::map<std::string, std::string, std::less<>>;

  // Runs `program` with the argument words (the first is its name) in the given environment, or
  // in ours without one. Throws std::system_error when it cannot be started.
  static DetachedProcess spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::optional<Environment>& environment = std::nullopt);

  DetachedProcess(DetachedProcess&& other) noexcept;
  DetachedProcess& operator=(DetachedProcess&&) = delete;
  DetachedProcess(const DetachedProcess&) = delete;
  // A process that was not waited for is left running, and reaped by a background thread once
  // it ends, so it never lingers as a zombie.
  ~DetachedProcess();

  pid_t pid() const noexcept { return pid_; }
  // A descriptor that becomes readable when the process ends; -1 where the system has none.
  int exitDescriptor() const noexcept { return pidfd_; }

  // Blocks until the process ends; its exit status, or 128 + the signal that ended it.
  int wait();
  // The status once the process has ended, without blocking; nothing while it runs.
  std::optional<int> poll();
  // Sends SIGTERM unless it was waited for.
  void terminate() noexcept;

 private:
  DetachedProcess(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
  std::optional<int> reap(int options);
  void reapInBackground() noexcept;

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;  // once reaped
};

}  // namespace velmo
