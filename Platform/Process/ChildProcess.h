#pragma once
// A program run by the hub beside its loop: standard output into a pipe that the loop reads,
// standard input and standard error on /dev/null, the hub's environment and working folder, and
// none of the hub's other descriptors (its listeners stay its own). Output and exit are awaited,
// so the loop never blocks on the child.
//
// Asio headers: include this only from source files that drive a child.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmo {

class ChildProcess {
 public:
  // Starts the program. Throws std::system_error when it cannot be started.
  ChildProcess(const boost::asio::any_io_executor& executor, const std::filesystem::path& executable,
               const std::vector<std::string>& arguments);
  // A child whose exit was not awaited is asked to end (SIGTERM) and reaped later on the
  // executor, so no zombie is left and nothing waits for it here.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept;

  // Standard output up to its end. Throws boost::system::system_error when reading fails, also
  // when terminate() closed the pipe under a pending read.
  boost::asio::awaitable<std::string> readOutput();
  // Waits for the child to end: its exit status, or the number of the signal that ended it.
  boost::asio::awaitable<int> exitStatus();

  // Asks the child to end (SIGTERM) and closes the pipe, so a pending read ends now even when
  // something the child started still holds the pipe open. The exit may still be awaited.
  void terminate() noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmo
