/*
 * Runs a program to its end on the calling thread and returns its status and combined output. The
 * run loop alternates between checking two deadlines and polling the pipe, and ends at end of
 * file, on a read or poll failure, or after the kill. Only then is the child reaped, which keeps
 * its process group number valid for the signals. The raw bytes are made valid UTF-8 last, so a
 * character split between two reads is not damaged.
 */
#include "Platform/Process/ProcessRunner.h"

#include "Platform/Process/SpawnSetup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace velmo {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void failWith(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string validUTF8(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  // The first pass has no buffer and only counts the UTF-16 units needed.
  u_strFromUTF8WithSub(nullptr, 0, &units, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  std::u16string text(static_cast<std::size_t>(units), u'\0');
  // The counting pass leaves a buffer overflow error in status, and ICU functions do nothing when
  // handed a failure, so it is reset before each call.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(text.data(), units, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr,
                       &status);
  // One UTF-16 unit needs at most 3 UTF-8 bytes; a surrogate pair takes 4 for its two units. So 10
  // units get 30 bytes, trimmed below to the real length.
  std::string out(static_cast<std::size_t>(units) * 3, '\0');
  int32_t length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), units, &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

// Owns both ends of a pipe. A closed end is marked -1, so closing it again does nothing and the
// destructor closes what is still open, also when spawning throws.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) failWith(errno, "pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeEnd(0); }
  void closeWrite() { closeEnd(1); }

 private:
  void closeEnd(int end) {
    if (fds_[end] >= 0) ::close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2] = {-1, -1};
};

}  // namespace

// The escapes are the UTF-8 bytes of the curly quotation marks. The base class is initialized
// first, so line is still intact for the message before it is moved.
CommandFailure::CommandFailure(std::string line, std::int32_t code, std::string said)
    : std::runtime_error("\xE2\x80\x9C" + line + "\xE2\x80\x9D failed (exit code " + std::to_string(code) + ")."),
      commandLine(std::move(line)),
      status(code),
      output(std::move(said)) {}

CommandResult ProcessRunner::run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) const {
  Pipe pipe;
  SpawnSetup setup;
  setup.open(STDIN_FILENO, "/dev/null", O_RDONLY);
  setup.duplicate(pipe.write(), STDOUT_FILENO);
  setup.duplicate(pipe.write(), STDERR_FILENO);
  // A group of its own, so the time-out reaches whatever the child started.
  setup.group(SpawnSetup::Group::own);
  std::vector<std::string> words{executable.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const pid_t pid = setup.spawn(executable, words, environ, "cannot run " + executable.string());
  // The parent's write end has to go, or the read below would not reach end of file after the
  // child exits.
  pipe.closeWrite();

  const auto started = Clock::now();
  const auto askAt = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
  // With a timeout of 30, SIGTERM goes out at 30 s and SIGKILL at 35 s.
  const auto killAt = askAt + grace;
  bool asked = false;
  std::string bytes;
  char buffer[65536];
  // The child is not reaped before this loop ends, so its group cannot be another's yet.
  while (pipe.read() >= 0) {
    const auto now = Clock::now();
    if (!asked && now >= askAt) {
      ::kill(-pid, SIGTERM);
      asked = true;
    }
    if (asked && now >= killAt) {
      ::kill(-pid, SIGKILL);
      break;
    }
    const auto until = asked ? killAt : askAt;
    // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin until the
    // deadline; adding 1 sleeps just past it.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    pollfd fd{pipe.read(), POLLIN, 0};
    // The cap of one minute keeps the value within int. Waking early is harmless, as the loop
    // works out the remaining time again.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0 && errno != EINTR) break;
    // A poll that timed out or was interrupted goes back to the deadline checks.
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipe.read(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // End of file comes once every holder of the write end has closed it. Closing the read end
      // makes read() return -1, which ends the loop.
      pipe.closeRead();
    }
  }
  pipe.closeRead();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  CommandResult result;
  result.status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  result.output = validUTF8(bytes);
  return result;
}

}  // namespace velmo
