/*
 * Runs nghttpd as a child process for the lifetime of the object and reads its log back. The
 * constructor makes a temporary folder for the served files and the log, forks, and waits for the
 * port to accept; the destructor stops and reaps the child before it deletes the folder. The query
 * methods read the log file afresh on each call.
 */
#include "tests/Support/Nghttpd.h"

#include "tests/Support/Eventually.h"
#include "tests/Support/Ports.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <stdexcept>

namespace velmo::testing {

namespace {

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace

std::filesystem::path Nghttpd::certificate() { return supportData() / "localhost-cert.pem"; }

Nghttpd::Nghttpd(const std::vector<std::string>& files) : port_(freePort()) {
  // mkdtemp() writes the final name over the X characters, so this has to be a writable array.
  char folder[] = "/tmp/velmo-nghttpd-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
  folder_ = folder;
  for (const auto& file : files) {
    std::filesystem::create_directories((folder_ / "docs" / file).parent_path());
    std::ofstream(folder_ / "docs" / file) << "";
  }
  // The loop creates docs only on the way to a file, so an empty list still needs this.
  std::filesystem::create_directories(folder_ / "docs");
  const std::vector<std::string> arguments = {program,
                                              "-v",
                                              "--htdocs=" + (folder_ / "docs").string(),
                                              std::to_string(port_),
                                              (supportData() / "localhost-key.pem").string(),
                                              certificate().string()};
  const std::string log = (folder_ / "frames.log").string();
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // nghttpd says nothing when it is ready, so its port is tried until it accepts.
  eventually([this] { return accepts(port_); }, std::chrono::seconds(10));
}

Nghttpd::~Nghttpd() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // With an error_code, a removal that fails does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string Nghttpd::frames() const { return contents(folder_ / "frames.log"); }

std::set<std::string> Nghttpd::connectionsWithRequests() const {
  const std::string log = frames();
  std::set<std::string> carrying;
  // Matches text such as "[id=3] [  1.204] recv (stream_id=1" and captures "[id=3]", brackets
  // included. The set folds the many headers of one connection into one entry.
  const std::regex header(R"((\[id=\d+\]) \[[ .0-9]+\] recv \(stream_id=)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
    carrying.insert((*it)[1]);
  }
  return carrying;
}

}  // namespace velmo::testing
