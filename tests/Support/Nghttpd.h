#pragma once
// nghttpd (Debian's nghttp2-server) on a free loopback port with the self-signed certificate for
// localhost in tests/Support/data, serving a folder of empty files and logging every frame it
// receives. Stopped by its process id.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/Support/LoopbackServer.h"
#include "tests/Support/TestSupport.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo::testing {

class Nghttpd {
 public:
  static constexpr const char* program = "/usr/sbin/nghttpd";
  static bool installed() { return std::filesystem::exists(program); }
  static std::filesystem::path certificate() { return supportData() / "localhost-cert.pem"; }

  // Serves an empty file at each of the paths (relative, such as "3/device/00aa").
  explicit Nghttpd(const std::vector<std::string>& files) : port_(freeLoopbackPort()) {
    char folder[] = "/tmp/velmo-nghttpd-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    for (const auto& file : files) {
      std::filesystem::create_directories((folder_ / "docs" / file).parent_path());
      std::ofstream(folder_ / "docs" / file) << "";
    }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nghttpd() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;

  std::uint16_t port() const { return port_; }
  // Everything nghttpd logged so far.
  std::string frames() const {
    std::ifstream in(folder_ / "frames.log");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The connections that carried a request header; the probe that found the server ready
  // carried none.
  std::set<std::string> connectionsWithRequests() const {
    const std::string log = frames();
    std::set<std::string> carrying;
    const std::regex header(R"((\[id=\d+\]) \[[ .0-9]+\] recv \(stream_id=)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), header); it != std::sregex_iterator(); ++it) {
      carrying.insert((*it)[1]);
    }
    return carrying;
  }

 private:
  // A port that was free a moment ago.
  static std::uint16_t freeLoopbackPort() {
    boost::asio::io_context io;
    LoopbackServer probe(io);
    return probe.port();
  }
  static bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }

  std::uint16_t port_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

}  // namespace velmo::testing
