#pragma once
// A test server run as a program of its own (the python3 stand-ins in tests/tools): started with
// its arguments, taken as ready once it prints its first line, and stopped by its process id.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::testing {

class ScriptServer {
 public:
  // Throws when the program has not printed a line within ten seconds.
  explicit ScriptServer(std::vector<std::string> arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (firstLine_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{out[0], POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out[0], buffer, sizeof buffer);
      if (got <= 0) break;
      firstLine_.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    if (firstLine_.find('\n') == std::string::npos) {
      stop();
      throw std::runtime_error(arguments.at(1) + " did not start: " + firstLine_);
    }
    firstLine_.resize(firstLine_.find('\n'));
  }
  ~ScriptServer() { stop(); }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Without its line feed.
  const std::string& firstLine() const { return firstLine_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string firstLine_;
};

}  // namespace velmo::testing
