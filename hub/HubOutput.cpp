#include "hub/HubOutput.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Velmo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace velmo::HubOutput {
namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void writeLine(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  writeAll(STDERR_FILENO, whole);
}

void log(std::string_view message) {
  std::string line = "velmod: ";
  line += message;
  writeLine(line);
}

void fail(std::string_view message) {
  log(message);
  std::exit(1);
}

void printVersion() {
  std::string line(Velmo::version);
  line += '\n';
  print(line);
}

void print(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void redirectOutput(const std::filesystem::path& file) {
  try {
    PrivateFile::makeFolder(file.parent_path());
  } catch (const std::exception&) {
    // The folder may already be there; the open decides.
  }
  // Never through a symbolic link at the last component: the log would write wherever it pointed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot open the log " + file.string());
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

}  // namespace velmo::HubOutput
