#pragma once
// The real velmod in a child process: its own temporary home folder, a free loopback port,
// standard error collected, stopped by its process id.

#include "tests/Support/Eventually.h"
#include "tests/Support/Ports.h"
#include "tests/Support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace velmo::testing {

// Upper bound for anything these tests wait on; reached only when the hub is broken.
inline constexpr std::chrono::seconds hubPatience{10};

inline std::filesystem::path velmodPath() { return std::filesystem::path(VELMO_BINARY_DIR) / "hub" / "velmod"; }

// The process environment without the hub's own variables and the caller's base folders
// (inheritedByPrograms), plus `extra`, which replaces variables of the same name.
inline std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string pair(*entry);
    const std::string name = pair.substr(0, pair.find('='));
    if (!inheritedByPrograms(name) || extra.contains(name)) continue;
    out.push_back(pair);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// What execve takes: the program, its arguments after it, and the child's environment.
class ExecVectors {
 public:
  ExecVectors(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment)
      : arguments_{program.string()}, environment_(childEnvironment(environment)) {
    arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
    for (auto& a : arguments_) argv_.push_back(a.data());
    for (auto& e : environment_) envp_.push_back(e.data());
    argv_.push_back(nullptr);
    envp_.push_back(nullptr);
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  // Execs in the child; returns only when that fails.
  void exec() { ::execve(argv_[0], argv_.data(), envp_.data()); }

 private:
  std::vector<std::string> arguments_, environment_;
  std::vector<char*> argv_, envp_;
};

class HubProcess {
 public:
  struct Exit {
    int status = -1;  // the exit status, or -1 when it ended by a signal
    std::chrono::milliseconds after{0};
  };

  // Runs in the child just before the exec; only async-signal-safe calls (setrlimit, say).
  using ChildSetup = void (*)();

  // Starts velmod with the arguments and VELMO_HOME = home (when not empty), standard output and
  // standard error captured.
  HubProcess(std::vector<std::string> arguments, const std::filesystem::path& home,
             std::map<std::string, std::string> environment = {}, ChildSetup setup = nullptr)
      : HubProcess(Program{velmodPath()}, std::move(arguments), home, std::move(environment), setup) {}

  // Another program of the build, started and stopped the same way.
  struct Program {
    std::filesystem::path path;
  };
  HubProcess(const Program& program, std::vector<std::string> arguments, const std::filesystem::path& home,
             std::map<std::string, std::string> environment = {}, ChildSetup setup = nullptr) {
    if (!home.empty()) environment["VELMO_HOME"] = home.string();
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ExecVectors exec(program.path, arguments, environment);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      if (setup) setup();
      exec.exec();
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~HubProcess() {
    if (!exit_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The first line of standard error, as line(0) counts; none when the process ends first or
  // says nothing in time.
  std::optional<std::string> firstLine() { return line(0); }

  // Every start says whether live-activity pushing is on in one line of this beginning; line()
  // and firstLine() pass over it, standardError() keeps it.
  static constexpr std::string_view pushStateLine = "velmod: live activity push: ";
  // That line of a home folder without apns.json.
  static constexpr std::string_view notConfiguredLine = "velmod: live activity push: not configured (no apns.json)\n";

  // The line of standard error at `index` (from 0), with its line feed, not counting the
  // push-state line.
  std::optional<std::string> line(std::size_t index) {
    const auto deadline = std::chrono::steady_clock::now() + hubPatience;
    for (;;) {
      std::size_t start = 0;
      std::size_t n = 0;
      for (std::size_t end; (end = error_.find('\n', start)) != std::string::npos; start = end + 1) {
        if (std::string_view(error_).substr(start).starts_with(pushStateLine)) continue;
        if (n == index) return error_.substr(start, end + 1 - start);
        ++n;
      }
      if (!readSome(err_, error_, deadline)) return std::nullopt;
    }
  }

  // Reads standard error until `holds` is true of all of it so far; false when the patience runs
  // out first (which is how a test sees that something was not said).
  bool readErrorUntil(const std::function<bool(const std::string&)>& holds,
                      std::chrono::milliseconds patience = hubPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds(error_)) {
      // Nothing more comes once the process has ended its standard error.
      if (std::chrono::steady_clock::now() >= deadline || !readSome(err_, error_, deadline)) return false;
    }
    return true;
  }
  bool says(const std::string& text, std::chrono::milliseconds patience = hubPatience) {
    return readErrorUntil([&text](const std::string& error) { return error.find(text) != std::string::npos; }, patience);
  }

  // Waits for the process to end and reads everything it wrote.
  Exit waitForExit() {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (!exit_ && eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, hubPatience)) {
      exit_ = Exit{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
    } else if (!exit_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exit_ = Exit{-1, std::chrono::duration_cast<std::chrono::milliseconds>(hubPatience)};
    }
    const auto now = std::chrono::steady_clock::now();
    while (readSome(err_, error_, now)) {
    }
    while (readSome(out_, output_, now)) {
    }
    return *exit_;
  }

  // What it wrote to standard error so far, as far as it has been read.
  const std::string& errorOutput() const { return error_; }

  // Sends the signal and waits for the process to end; `after` counts from the signal.
  Exit stop(int signal = SIGTERM) {
    ::kill(pid_, signal);
    return waitForExit();
  }

  const std::string& standardError() const { return error_; }
  const std::string& standardOutput() const { return output_; }

 private:
  // Appends what the pipe has; false at its end or when nothing comes before the deadline.
  static bool readSome(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string error_, output_;
  std::optional<Exit> exit_;
};

}  // namespace velmo::testing
