#pragma once
// A program run under ptrace and killed with SIGKILL at a chosen point among the system calls
// that change files: just before or just after one of them. Every state a crash can leave on
// disk is one of these points, so walking them finds what a kill at a random moment would,
// without waiting for luck.
//
// The points are counted from the program's first call that creates something (a file opened
// with O_CREAT, a folder), so the dynamic loader's own opens are left out. Only the thread that
// runs main is traced, and the program's other threads run free until the kill, unless
// `allThreads` asks for every thread: then the points of all of them count, in the order they
// happen.
//
// A test that must act at a moment of the run, say send a request once the hub listens, is cued
// there by the tracer (`cueCall`, `cue`) instead of polling for it, so that a run killed before
// that moment ends at once rather than after a client's patience.

#include "tests/e2e/HubProcess.h"

#include <sys/ptrace.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace velmo::testing {

struct KilledRun {
  // The exit status of a child that this system does not let us trace.
  static constexpr int notTraceable = 126;

  // The number of the point to kill at, from 1; 0 or a number past the end runs to the end.
  std::size_t killAt = 0;
  // Where the run ends when nothing killed it first: at an exit of `endCall` (then it is killed
  // there), the `endCount`-th one, or with `endWhen` the first at which that holds; with no call
  // given, the program's own exit. `endWhen` looks at what the program has done, the files it has
  // left, say, for a program whose threads' pace decides how many calls it takes to get there.
  long endCall = -1;
  int endCount = 1;
  std::function<bool()> endWhen{};
  // Traces the threads the program starts too.
  bool allThreads = false;
  // Called while the program is stopped at the exit of a `cueCall` call (a listen, say), at each
  // such exit until it returns true; never once the run is over.
  long cueCall = -1;
  std::function<bool()> cue{};
  // The program's standard input, then its end (at most a pipe's buffer); else /dev/null.
  std::string input{};
  // How long the program may go without stopping at a call before it counts as hung and is
  // killed.
  std::chrono::milliseconds patience = hubPatience;

  struct Outcome {
    bool killedAtPoint = false;
    std::size_t points = 0;  // the points passed
    bool ended = false;      // reached its end (or exited) without being killed at a point
    int exitStatus = -1;     // the program's own exit status, when it exited
    bool stalled = false;    // killed for making no progress, neither at a point nor at its end
  };

  Outcome run(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment) const {
    std::map<std::string, std::string> traced = environment;
    // A sanitized build's leak check cannot run under ptrace, and would fail the exit.
    traced.emplace("ASAN_OPTIONS", "detect_leaks=0");
    ExecVectors exec(program, arguments, traced);
    int given[2] = {-1, -1};
    if (!input.empty()) {
      if (::pipe2(given, O_CLOEXEC) != 0 ||
          ::write(given[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("pipe");
      }
      ::close(given[1]);
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
      if (given[0] >= 0) ::dup2(given[0], STDIN_FILENO);
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(notTraceable);
      exec.exec();
      ::_exit(127);
    }
    if (given[0] >= 0) ::close(given[0]);
    Watchdog watchdog(pid, patience);
    bool reaped = false;
    Outcome outcome = follow(pid, reaped, watchdog);
    outcome.stalled = watchdog.fired();
    if (!reaped) {
      ::kill(pid, SIGKILL);
      // Traced threads are reaped one by one before the process itself is.
      int status = 0;
      for (pid_t done; (done = waitFor(pid, status)) > 0;) {
        if (done == pid && (WIFEXITED(status) || WIFSIGNALED(status))) break;
      }
    }
    return outcome;
  }

 private:
  // Kills a program that stops making progress, so that a hang fails the test instead of
  // holding it: one that has not stopped at a call for a whole patience. A run that takes long,
  // on a machine too busy to give it and its tracer their turns, is left to go on.
  class Watchdog {
   public:
    Watchdog(pid_t pid, std::chrono::milliseconds patience)
        : thread_([this, pid, patience] {
            std::unique_lock lock(mutex_);
            while (!done_.wait_for(lock, patience, [this] { return finished_; })) {
              if (!std::exchange(moved_, false)) {
                fired_ = true;
                ::kill(pid, SIGKILL);
                return;
              }
            }
          }) {}
    ~Watchdog() {
      {
        std::lock_guard lock(mutex_);
        finished_ = true;
      }
      done_.notify_all();
      thread_.join();
    }
    // The program stopped at a call: it goes on.
    void moved() {
      std::lock_guard lock(mutex_);
      moved_ = true;
    }
    bool fired() {
      std::lock_guard lock(mutex_);
      return fired_;
    }

   private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    bool moved_ = false;
    bool fired_ = false;
    std::thread thread_;
  };

  static bool changesFiles(long call) {
    switch (call) {
#ifdef SYS_open
      case SYS_open:
      case SYS_creat:
      case SYS_rename:
      case SYS_link:
      case SYS_unlink:
      case SYS_mkdir:
      case SYS_chmod:
#endif
      case SYS_openat:
      case SYS_write:
      case SYS_pwrite64:
      case SYS_writev:
      case SYS_fsync:
      case SYS_fdatasync:
      case SYS_close:
      case SYS_renameat:
      case SYS_renameat2:
      case SYS_linkat:
      case SYS_unlinkat:
      case SYS_mkdirat:
      case SYS_fchmod:
      case SYS_fchmodat:
      case SYS_ftruncate:
      case SYS_flock:
        return true;
      default:
        return false;
    }
  }

  static bool creates(const __ptrace_syscall_info& info) {
    const long call = static_cast<long>(info.entry.nr);
#ifdef SYS_open
    if (call == SYS_open) return (info.entry.args[1] & O_CREAT) != 0;
    if (call == SYS_creat || call == SYS_mkdir) return true;
#endif
    if (call == SYS_openat) return (info.entry.args[2] & O_CREAT) != 0;
    return call == SYS_mkdirat;
  }

  // The next stop or end of the program, or of any of its traced threads.
  pid_t waitFor(pid_t pid, int& status) const {
    return allThreads ? ::waitpid(-1, &status, __WALL) : ::waitpid(pid, &status, 0);
  }

  // Runs the program from stop to stop; `reaped` tells whether it has ended and been waited for.
  Outcome follow(pid_t pid, bool& reaped, Watchdog& watchdog) const {
    Outcome outcome;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return outcome;
    if (!WIFSTOPPED(status)) {  // no stop after exec: it ended at once
      reaped = true;
      return outcome;
    }
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;
    if (allThreads) options |= PTRACE_O_TRACECLONE;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
    bool counting = false;
    std::map<pid_t, long> calls{{pid, -1}};  // the call each traced thread is in
    int endsSeen = 0;
    bool cued = !cue;
    pid_t thread = pid;  // the thread that stopped last, resumed next
    int signal = 0;
    for (;;) {
      if (thread > 0 && ::ptrace(PTRACE_SYSCALL, thread, nullptr, signal) != 0 && thread == pid) return outcome;
      signal = 0;
      thread = waitFor(pid, status);
      if (thread <= 0) return outcome;
      watchdog.moved();
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (thread == pid) {
          reaped = true;
          outcome.ended = WIFEXITED(status);
          if (outcome.ended) outcome.exitStatus = WEXITSTATUS(status);
          return outcome;
        }
        calls.erase(thread);
        thread = 0;  // nothing to resume
        continue;
      }
      if (!WIFSTOPPED(status)) continue;
      if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_CLONE << 8))) continue;  // the new thread stops by itself
      if (!calls.contains(thread)) {  // a new thread's first stop
        calls[thread] = -1;
        if (WSTOPSIG(status) == SIGSTOP) continue;
      }
      if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {  // a signal on its way to the program
        signal = WSTOPSIG(status);
        continue;
      }
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof info, &info) <= 0) return outcome;
      long& call = calls[thread];
      const bool entry = info.op == PTRACE_SYSCALL_INFO_ENTRY;
      if (entry) {
        call = static_cast<long>(info.entry.nr);
        if (!counting && creates(info)) counting = true;
      }
      if (counting && changesFiles(call)) {
        if (++outcome.points == killAt) {
          outcome.killedAtPoint = true;
          return outcome;
        }
      }
      if (!entry && !cued && call == cueCall) cued = cue();
      if (!entry && endCall >= 0 && call == endCall && (endWhen ? endWhen() : ++endsSeen == endCount)) {
        outcome.ended = true;
        return outcome;
      }
    }
  }
};

}  // namespace velmo::testing
