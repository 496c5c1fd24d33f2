/*
 * Forks the children one by one, holds them at a shared gate pipe until the last one exists, then
 * collects each child's text through a pipe of its own.
 */
#include "tests/Support/Processes.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace velmo::testing {

std::vector<std::string> inProcesses(int count, const std::function<std::string(int)>& work) {
  int gate[2];
  if (::pipe(gate) != 0) std::abort();
  struct Child {
    pid_t pid;
    int out;
  };
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    int result[2];
    if (::pipe(result) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(result[0]);
      // No byte is ever written to the gate: read() returns 0 once all write ends are closed,
      // which is why each child first closes its own copy.
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      int status = 1;
      try {
        const std::string text = work(i);
        status = ::write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(result[1]);
    children.push_back({pid, result[0]});
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child starts now
  std::vector<std::string> out;
  // Each pipe is drained before waitpid(), since a child with more text than a pipe holds cannot
  // exit until it is read.
  for (const auto& child : children) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    out.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string());
  }
  return out;
}

}  // namespace velmo::testing
