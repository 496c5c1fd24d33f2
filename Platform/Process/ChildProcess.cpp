#include "Platform/Process/ChildProcess.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

int statusOf(int wait) { return WIFSIGNALED(wait) ? WTERMSIG(wait) : WEXITSTATUS(wait); }

}  // namespace

struct ChildProcess::State {
  State(const asio::any_io_executor& executor, pid_t pid, int output, int exit)
      : pid(pid), output(executor, output), exit(executor, exit) {}

  // The child's status once it has been reaped; until then its pid cannot name another process.
  bool reap(int flags) {
    if (reaped) return true;
    int wait = 0;
    pid_t done = -1;
    do {
      done = ::waitpid(pid, &wait, flags);
    } while (done < 0 && errno == EINTR);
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
  if (::pipe2(pipe, O_CLOEXEC) != 0) failWith(errno, "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The loop's sockets are not marked close-on-exec; without this a child, or whatever it
  // leaves running, would hold the hub's listeners and connections open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargv;
  for (std::string& argument : argv) cargv.push_back(argument.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe[1]);
  if (spawned != 0) {
    ::close(pipe[0]);
    failWith(spawned, "cannot run " + executable.string());
  }

  const int exit = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (exit < 0) {
    const int error = errno;
    ::close(pipe[0]);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    failWith(error, "pidfd_open");
  }
  state_ = std::make_shared<State>(executor, pid, pipe[0], exit);
}

ChildProcess::~ChildProcess() {
  boost::system::error_code ignored;
  state_->output.close(ignored);
  if (state_->reap(WNOHANG)) return;
  ::kill(state_->pid, SIGTERM);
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
  const std::shared_ptr<State> state = state_;
  std::string output;
  char buffer[65536];
  for (;;) {
    const auto [error, got] =
        co_await state->output.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    output.append(buffer, got);
    if (error == asio::error::eof) co_return output;
    if (error) throw boost::system::system_error(error, "reading the output of a child");
  }
}

asio::awaitable<int> ChildProcess::exitStatus() {
  const std::shared_ptr<State> state = state_;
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
  state_->output.close(ignored);
}

}  // namespace velmo
