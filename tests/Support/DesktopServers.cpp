/*
 * Starts each server with a pipe on its descriptor 3 and blocks in the constructor until a first
 * line arrives or the pipe closes. The bus reports its address there and the display its number,
 * and an empty report leaves the public string empty. The destructors signal the child and wait
 * for it to end.
 */
#include "tests/Support/DesktopServers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace velmo::testing {

namespace {

// Starts `argv` with its descriptor 3 writing into a pipe; gives the pid and the pipe's
// reading end, or -1 for both.
std::pair<pid_t, int> spawnReporting(const std::vector<std::string>& argv) {
  int report[2];
  // Both ends close on exec, so the server keeps only the copy at descriptor 3, which does not
  // carry the flag.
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
std::string firstLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  ::close(fd);
  return line;
}

void stop(pid_t pid) {
  // A failed start leaves -1, and kill() with -1 would signal every process the user may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

PrivateBus::PrivateBus() {
  char folder[] = "/tmp/velmo-bus-XXXXXX";
  if (!::mkdtemp(folder)) return;
  folder_ = folder;
  const auto config = folder_ / "bus.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon starts.
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder_.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  auto [pid, fd] =
      spawnReporting({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=3"});
  pid_ = pid;
  if (fd >= 0) address_ = firstLine(fd);
}

PrivateBus::~PrivateBus() {
  // The bus has to be gone before its socket folder is removed.
  stop(pid_);
  std::error_code error;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

VirtualDisplay::VirtualDisplay() {
  auto [pid, fd] = spawnReporting({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"});
  pid_ = pid;
  if (fd >= 0) {
    // Xvfb writes the bare number, so 99 becomes ":99".
    const std::string number = firstLine(fd);
    if (!number.empty()) name_ = ":" + number;
  }
}

VirtualDisplay::~VirtualDisplay() { stop(pid_); }

}  // namespace velmo::testing
