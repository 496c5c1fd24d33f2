#pragma once
// Desktop servers of the tests' own: a private D-Bus session bus and a virtual X display, each
// started on its own and stopped by its process id.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmo::testing {

namespace detail {

// Starts `argv` with its descriptor 3 writing into a pipe; gives the pid and the pipe's
// reading end, or -1 for both.
inline std::pair<pid_t, int> spawnReporting(const std::vector<std::string>& argv) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {-1, -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(report[1], 3);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(report[1]);
  return {pid, report[0]};
}

// The first line the child writes to the pipe; empty when it ends first.
inline std::string firstLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

inline void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace detail

// A session bus that only this test uses, with nothing activatable on it.
class PrivateBus {
 public:
  PrivateBus() {
    char folder[] = "/tmp/velmo-bus-XXXXXX";
    if (!::mkdtemp(folder)) return;
    folder_ = folder;
    const auto config = folder_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    auto [pid, fd] = detail::spawnReporting(
        {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=3"});
    pid_ = pid;
    if (fd >= 0) address_ = detail::firstLine(fd);
  }
  ~PrivateBus() {
    detail::stop(pid_);
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the bus did not start.
  const std::string& address() const noexcept { return address_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::string address_;
};

// An X display of Xvfb's, without a window manager or a compositor. It does not reset when its
// last client leaves, so a test may connect and disconnect one after the other.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    auto [pid, fd] = detail::spawnReporting({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"});
    pid_ = pid;
    if (fd >= 0) {
      const std::string number = detail::firstLine(fd);
      if (!number.empty()) name_ = ":" + number;
    }
  }
  ~VirtualDisplay() { detail::stop(pid_); }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N"; empty when Xvfb did not start.
  const std::string& name() const noexcept { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace velmo::testing
