#pragma once
// Runs a program with the given arguments, environment and standard input, and collects what
// it writes and how it exits; either to its end at once, or step by step while it runs.

#include "tests/Support/TestSupport.h"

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
// What `velmo cloud` runs, where velmo finds it in the build tree.
inline std::filesystem::path velmoCloudPath() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "libexec" / "velmo-dassik" / "velmo-cloud";
}

struct ProgramRun {
  int status = -1;  // exit status; -1 when it ended by a signal or was stopped for taking too long
  std::string out;
  std::string err;
};

struct ProgramInput {
  std::vector<std::string> arguments;
  // Set in the environment, whose VELMO_ and XDG base folder variables are dropped first
  // (inheritedByPrograms).
  std::map<std::string, std::string> environment;
  // Written to standard input, which is then closed. nullopt keeps it open and unwritten, so a
  // program that reads it waits until it is stopped.
  std::optional<std::string> input = std::string();
};

// Upper bound for anything these tests wait on; reached only when the program is broken.
inline constexpr std::chrono::seconds programPatience{10};

class Program {
 public:
  Program(const std::filesystem::path& program, const ProgramInput& in) {
    std::vector<std::string> envp;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string_view pair(*entry);
      const std::string name(pair.substr(0, pair.find('=')));
      if (inheritedByPrograms(name) && !in.environment.contains(name)) envp.emplace_back(pair);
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
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(inPipe[0], STDIN_FILENO);
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(errPipe[1], STDERR_FILENO);
      ::execve(cargv[0], cargv.data(), cenvp.data());
      ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    fds_[0] = {outPipe[0], POLLIN, 0};
    fds_[1] = {errPipe[0], POLLIN, 0};
    input_ = inPipe[1];
    if (in.input) {
      ::signal(SIGPIPE, SIG_IGN);
      std::string_view left = *in.input;
      while (!left.empty()) {
        const ssize_t n = ::write(input_, left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(input_);
      input_ = -1;
    }
  }
  ~Program() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (auto& f : fds_) {
      if (f.fd >= 0) ::close(f.fd);
    }
    if (input_ >= 0) ::close(input_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // Ends the standard input of a program that was started with it held open.
  void closeInput() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
  }

  // The next line of standard output, without its line feed; nullopt when the output ends or
  // nothing comes in time.
  std::optional<std::string> readLine(std::chrono::milliseconds patience = programPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    std::size_t end;
    while ((end = run_.out.find('\n', consumed_)) == std::string::npos) {
      if (!readSome(deadline) && fds_[0].fd < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
    std::string line = run_.out.substr(consumed_, end - consumed_);
    consumed_ = end + 1;
    return line;
  }

  // Reads everything until the program ends (it is killed after the patience) and reports it.
  ProgramRun finish(std::chrono::milliseconds patience = programPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool stopped = false;
    while (fds_[0].fd >= 0 || fds_[1].fd >= 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        stopped = true;
        break;
      }
      readSome(deadline);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    run_.status = !stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run_;
  }

 private:
  // Reads what the pipes have; false when nothing came before the deadline.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(fds_, 2, static_cast<int>(left.count())) <= 0) return false;
    std::string* sinks[2] = {&run_.out, &run_.err};
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || !(fds_[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds_[i].fd);
        fds_[i].fd = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  pollfd fds_[2]{};
  int input_ = -1;
  bool exited_ = false;
  ProgramRun run_;
  std::size_t consumed_ = 0;
};

inline ProgramRun runProgram(const std::filesystem::path& program, const ProgramInput& in) {
  return Program(program, in).finish();
}

inline ProgramInput velmoInput(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
                               std::optional<std::string> input = std::string()) {
  ProgramInput in;
  in.arguments = std::move(arguments);
  in.environment = std::move(environment);
  in.input = std::move(input);
  return in;
}

inline ProgramRun runVelmo(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
                           std::optional<std::string> input = std::string()) {
  return runProgram(velmoPath(), velmoInput(std::move(arguments), std::move(environment), std::move(input)));
}

}  // namespace velmo::testing
