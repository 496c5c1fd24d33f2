#pragma once
// Runs a program to its end with the given arguments, environment and standard input, and
// collects what it writes and how it exits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace velmo::testing {

inline std::filesystem::path velmoPath() { return std::filesystem::path(VELMO_BINARY_DIR) / "cli" / "velmo"; }

struct ProgramRun {
  int status = -1;  // exit status; -1 when it ended by a signal or was stopped for taking too long
  std::string out;
  std::string err;
  std::chrono::milliseconds took{0};
};

struct ProgramInput {
  std::vector<std::string> arguments;
  // Set in the environment, whose VELMO_ variables are dropped first.
  std::map<std::string, std::string> environment;
  // Written to standard input, which is then closed. nullopt keeps it open and unwritten, so a
  // program that reads it waits until it is stopped.
  std::optional<std::string> input = std::string();
  std::chrono::milliseconds patience{10000};
};

inline ProgramRun runProgram(const std::filesystem::path& program, const ProgramInput& in) {
  std::vector<std::string> envp;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view pair(*entry);
    const std::string name(pair.substr(0, pair.find('=')));
    if (!name.starts_with("VELMO_") && !in.environment.contains(name)) envp.emplace_back(pair);
  }
  for (const auto& [name, value] : in.environment) envp.push_back(name + "=" + value);
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), in.arguments.begin(), in.arguments.end());
  std::vector<char*> cargv, cenvp;
  for (auto& a : argv) cargv.push_back(a.data());
  for (auto& e : envp) cenvp.push_back(e.data());
  cargv.push_back(nullptr);
  cenvp.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) || ::pipe2(outPipe, O_CLOEXEC) || ::pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe");
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::execve(cargv[0], cargv.data(), cenvp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (in.input) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string_view left = *in.input;
    while (!left.empty()) {
      const ssize_t n = ::write(inPipe[1], left.data(), left.size());
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(inPipe[1]);
    inPipe[1] = -1;
  }

  ProgramRun run;
  const auto deadline = start + in.patience;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool stopped = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      stopped = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  if (inPipe[1] >= 0) ::close(inPipe[1]);
  run.status = !stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

inline ProgramRun runVelmo(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
                           std::optional<std::string> input = std::string()) {
  ProgramInput in;
  in.arguments = std::move(arguments);
  in.environment = std::move(environment);
  in.input = std::move(input);
  return runProgram(velmoPath(), in);
}

}  // namespace velmo::testing
