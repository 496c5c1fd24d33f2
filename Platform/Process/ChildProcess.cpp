/*
 * Starts a program with its output on a pipe and lets coroutines await that output and the exit.
 * The pipe and a pidfd live in a shared State, which each running coroutine holds as well, so
 * destroying the ChildProcess does not pull them away from a pending wait. Every reap after
 * construction goes through State::reap, which records the status once. Signals are sent only
 * while the child is unreaped, because its pid may afterwards belong to another process.
 */
#include "Platform/Process/ChildProcess.h"

#include "Platform/Process/SpawnSetup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace velmo {
namespace asio = boost::asio;

namespace {

[[noreturn]] void failWith(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Exit code 3 gives 3; death by SIGTERM gives 15.
int statusOf(int wait) { return WIFSIGNALED(wait) ? WTERMSIG(wait) : WEXITSTATUS(wait); }

}  // namespace

struct ChildProcess::State {
  State(const asio::any_io_executor& executor, pid_t pid, int output, int exit)
      : pid(pid), output(executor, output), exit(executor, exit) {}

  // The child's status once it has been reaped; until then its pid cannot name another process.
  bool reap(int flags) {
    // A second waitpid could hit a reused pid, so the stored result is final.
    if (reaped) return true;
    int wait = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid, &wait, flags);
    } while (done < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 for a child still running; neither branch applies then and
    // reaped stays false.
    if (done == pid) {
      reaped = true;
      status = statusOf(wait);
    } else if (done < 0) {
      // Reaped by someone else (a SIGCHLD set to be ignored); there is no status to give.
      reaped = true;
      status = -1;
    }
    return reaped;
  }

  pid_t pid;
  asio::posix::stream_descriptor output;
  // A pidfd: readable once the child has ended.
  asio::posix::stream_descriptor exit;
  bool reaped = false;
  int status = -1;
};

ChildProcess::ChildProcess(const asio::any_io_executor& executor, const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments) {
  int pipe[2];
  // Close-on-exec keeps both ends out of programs started elsewhere in this process; the copy made
  // on standard output below does not inherit the flag.
  if (::pipe2(pipe, O_CLOEXEC) != 0) failWith(errno, "pipe");

  pid_t pid = -1;
  try {
    SpawnSetup setup;
    setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    // File actions run in the order added, so this copy must precede closeFrom, which closes the
    // original write end in the child.
    setup.duplicate(pipe[1], STDOUT_FILENO);
    setup.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    // The loop's sockets are not marked close-on-exec; without this a child, or whatever it
    // leaves running, would hold the hub's listeners and connections open.
    setup.closeFrom(STDERR_FILENO + 1);
    std::vector<std::string> words{executable.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid = setup.spawn(executable, words, environ, "cannot run " + executable.string());
  } catch (...) {
    ::close(pipe[0]);
    ::close(pipe[1]);
    throw;
  }
  ::close(pipe[1]);

  // The child has not been reaped yet, so even if it has already ended, pid still names it.
  const int exit = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exit < 0) {
    const int error = errno;
    ::close(pipe[0]);
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait is short, and it leaves no zombie behind
    // before the throw.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    failWith(error, "pidfd_open");
  }
  state_ = std::make_shared<State>(executor, pid, pipe[0], exit);
}

ChildProcess::~ChildProcess() {
  boost::system::error_code ignored;
  state_->output.close(ignored);
  // A child that has already ended is collected here, with no signal and no coroutine.
  if (state_->reap(WNOHANG)) return;
  ::kill(state_->pid, SIGTERM);
  // The coroutine gets the State as a parameter, not a capture: parameters are kept in the
  // coroutine's frame, while the lambda object is gone after this statement.
  asio::co_spawn(
      state_->exit.get_executor(),
      [](std::shared_ptr<State> state) -> asio::awaitable<void> {
        while (!state->reap(WNOHANG)) {
          const auto [error] =
              co_await state->exit.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
          if (error) co_return;
        }
      }(state_),
      asio::detached);
}

pid_t ChildProcess::pid() const noexcept { return state_->pid; }

asio::awaitable<std::string> ChildProcess::readOutput() {
  // This copy keeps the descriptor's State alive should the ChildProcess be destroyed while the
  // read is suspended.
  const std::shared_ptr<State> state = state_;
  std::string output;
  char buffer[65536];
  for (;;) {
    const auto [error, got] =
        co_await state->output.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    // Bytes are appended before the error is looked at; at end of file got is 0, so this adds
    // nothing.
    output.append(buffer, got);
    if (error == asio::error::eof) co_return output;
    if (error) throw boost::system::system_error(error, "reading the output of a child");
  }
}

asio::awaitable<int> ChildProcess::exitStatus() {
  const std::shared_ptr<State> state = state_;
  // Reaping is tried before waiting, so an ended child answers at once, and a repeated call
  // returns the stored status.
  while (!state->reap(WNOHANG)) {
    const auto [error] =
        co_await state->exit.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    if (error) throw boost::system::system_error(error, "waiting for a child");
  }
  co_return state->status;
}

void ChildProcess::terminate() noexcept {
  if (!state_->reaped) ::kill(state_->pid, SIGTERM);
  boost::system::error_code ignored;
  // Closing cancels a pending read, which then completes with an error rather than with end of
  // file.
  state_->output.close(ignored);
}

}  // namespace velmo
