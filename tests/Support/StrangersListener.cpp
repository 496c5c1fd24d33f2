/*
 * Forks a child that listens under another user id and reports what reaches the port. Three pipes
 * join the two processes: the child sends state letters through ready and the received bytes
 * through record, and the parent closes control to stop it. The constructor blocks until the child
 * listens or has ended; received() stops the child and gathers its record, and the destructor goes
 * through received() too.
 */
#include "tests/Support/StrangersListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace velmo::testing {

namespace {

// Records what the connection brings until it has been quiet for `quiet` milliseconds (-1:
// never), it ends, or the test stops the stranger (false).
bool record(int connection, int record, int control, int quiet) {
  char buffer[4096];
  for (;;) {
    pollfd waits[2] = {{connection, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(waits, 2, quiet) <= 0) return true;
    // The stop signal is the parent closing its end of control, which poll() reports as POLLHUP
    // although only POLLIN is asked for.
    if (waits[1].revents != 0) return false;
    const ssize_t n = ::read(connection, buffer, sizeof buffer);
    if (n <= 0) return true;
    (void)!::write(record, buffer, static_cast<std::size_t>(n));
  }
}

// In the child: system calls only.
void serve(const StrangerOptions& options, const sockaddr_storage& address, socklen_t length, int ready,
           int recording, int control) {
  // The groups change before the user id, because without root's user id the kernel would refuse
  // to change them.
  const gid_t group = strangerID;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
      ::setresuid(strangerID, strangerID, strangerID) != 0) {
    return;
  }
  const int listener = ::socket(address.ss_family, SOCK_STREAM, 0);
  const int one = 1, zero = 0;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // With IPV6_V6ONLY off, a listener on :: also takes IPv4 connections.
  if (address.ss_family == AF_INET6) ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 16) != 0) {
    return;
  }
  (void)!::write(ready, "r", 1);
  for (;;) {
    pollfd waits[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0 || waits[1].revents != 0) return;
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    // The listener is closed before "h" is written, so whoever reads the letter knows that this
    // process no longer listens. The accepted connection stays open and recorded until it ends or
    // the test stops the child.
    if (options.handOver) {
      ::close(listener);
      (void)!::write(ready, "h", 1);
      record(connection, recording, control, -1);
      return;
    }
    // Half a second of silence counts as the end of what the peer sends; the answer goes out after
    // that, even when the test has just asked the child to stop.
    const bool goOn = record(connection, recording, control, 500);
    (void)!::send(connection, options.answer.data(), options.answer.size(), MSG_NOSIGNAL);
    ::close(connection);
    if (!goOn) return;
  }
}

}  // namespace

std::string withoutStranger() {
  return ::geteuid() == 0 ? std::string() : "a listener of another user needs root to start it as that user";
}

StrangersListener::StrangersListener(std::uint16_t port, StrangerOptions options) : options_(std::move(options)) {
  // Everything the child needs is made before the fork: it makes only system calls.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (options_.address.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, options_.address.c_str(), &a.sin6_addr) != 1) throw std::invalid_argument("address");
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, options_.address.c_str(), &a.sin_addr) != 1) throw std::invalid_argument("address");
    length = sizeof a;
  }
  int ready[2], record[2], control[2];
  // Close-on-exec: a program the test starts later must not hold them open.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(record, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(record[0]);
    ::close(control[1]);
    serve(options_, address, length, ready[1], record[1], control[0]);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(record[1]);
  ::close(control[0]);
  ready_ = ready[0];
  record_ = record[0];
  control_ = control[1];
  // A child that could not switch user or bind exits without a letter. The parent has closed its
  // copy of the write end, so next() then gives 0 instead of blocking, and listening_ is false.
  listening_ = next() == 'r';
}

StrangersListener::~StrangersListener() {
  received();
  if (ready_ >= 0) ::close(ready_);
}

// Control has to close first: the reads below end only when the child exits and its end of record
// closes. A second call skips both steps and returns the same text.
std::string StrangersListener::received() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  if (record_ >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(record_, buffer, sizeof buffer)) > 0) received_.append(buffer, static_cast<std::size_t>(n));
    ::close(record_);
    record_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }
  return received_;
}

char StrangersListener::next() {
  char state = 0;
  return ::read(ready_, &state, 1) == 1 ? state : 0;
}

}  // namespace velmo::testing
