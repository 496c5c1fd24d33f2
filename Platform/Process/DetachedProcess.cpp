/*
 * Launches a helper in its own session and tracks it by pid, plus a pidfd where the system offers
 * one. wait() and poll() share reap(), which caches the status, so later calls answer from memory
 * and do not touch a pid that may have been reused. The object owns the pidfd and the duty to
 * reap; the destructor passes that duty to a detached thread if the helper is still running.
 */
#include "Platform/Process/DetachedProcess.h"

#include "Platform/Process/SpawnSetup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace velmo {

DetachedProcess DetachedProcess::spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                       const std::optional<Environment>& environment) {
  SpawnSetup setup;
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    setup.open(fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  }
  setup.closeFrom(STDERR_FILENO + 1);
  setup.group(SpawnSetup::Group::session);
  std::vector<std::string> pairs;
  std::vector<char*> envp;
  if (environment) {
    for (const auto& [name, value] : *environment) pairs.push_back(name + "=" + value);
    // Pointers are taken only after pairs is complete, since growing the vector would move the
    // strings. Both vectors must live until spawn returns.
    for (auto& pair : pairs) envp.push_back(pair.data());
    envp.push_back(nullptr);
  }
  const pid_t pid = setup.spawn(program, arguments, environment ? envp.data() : environ, program.string());
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return DetachedProcess(pid, pidfd);
}

// The source is left with -1 in both fields, so its destructor neither closes the descriptor nor
// reaps the process.
DetachedProcess::DetachedProcess(DetachedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), status_(other.status_) {}

DetachedProcess::~DetachedProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
  // poll() collects a process that has just ended, which saves starting a thread.
  if (pid_ > 0 && !status_ && !poll()) reapInBackground();
}

void DetachedProcess::reapInBackground() noexcept {
  try {
    // The thread copies the pid instead of using this, because the object is destroyed while the
    // thread waits.
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the ended process stays a zombie until we exit.
  }
}

std::optional<int> DetachedProcess::reap(int options) {
  if (status_ || pid_ <= 0) return status_;
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, options)) < 0 && errno == EINTR) {
  }
  // Zero comes back only with WNOHANG and means still running; nothing is cached, so a later call
  // asks again.
  if (done == 0) return std::nullopt;
  if (done < 0) {
    status_ = 127;  // reaped elsewhere: its status is lost
  } else {
    // Exit code 3 gives 3; SIGTERM, number 15, gives 143.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }
  return status_;
}

int DetachedProcess::wait() { return reap(0).value_or(127); }

std::optional<int> DetachedProcess::poll() { return reap(WNOHANG); }

void DetachedProcess::terminate() noexcept {
  // Once reaped, the pid may name another process, so no signal is sent.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

}  // namespace velmo
