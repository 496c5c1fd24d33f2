// HTTPS and HTTP/2 against nghttpd on loopback, with a self-signed certificate for localhost.

#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path data = VELMO_TEST_DATA_DIR;
const std::string deviceToken = "00112233445566778899aabbccddeeff";

std::uint16_t freePort() {
  boost::asio::io_context io;
  testing::LoopbackServer probe(io);
  return probe.port();
}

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

// nghttpd serving a folder that holds the file 3/device/<deviceToken>, its frames logged.
class Nghttpd {
 public:
  Nghttpd() : port_(freePort()) {
    char folder[] = "/tmp/velmo-nghttpd-XXXXXX";
    if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    folder_ = folder;
    fs::create_directories(folder_ / "docs" / "3" / "device");
    std::ofstream(folder_ / "docs" / "3" / "device" / deviceToken) << "";
    const std::vector<std::string> arguments = {"/usr/sbin/nghttpd", "-v", "--htdocs=" + (folder_ / "docs").string(),
                                                std::to_string(port_), (data / "localhost-key.pem").string(),
                                                (data / "localhost-cert.pem").string()};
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
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  }
  ~Nghttpd() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    fs::remove_all(folder_);
  }
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;

  std::uint16_t port() const { return port_; }
  std::string frames() const {
    std::ifstream in(folder_ / "frames.log");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::uint16_t port_;
  fs::path folder_;
  pid_t pid_ = -1;
};

struct URLSessionTLSTest : ::testing::Test {
  void SetUp() override {
    if (!fs::exists("/usr/sbin/nghttpd")) GTEST_SKIP() << "nghttpd is missing: scripts/install-deps.sh installs it";
    server.emplace();
  }
  URLRequest push() const {
    return URLRequest{"POST",
                      "https://localhost:" + std::to_string(server->port()) + "/3/device/" + deviceToken,
                      {{"apns-topic", "io.example.app"}, {"content-type", "application/json"}},
                      {'{', '}'},
                      20s};
  }

  testing::Loop loop;
  std::optional<Nghttpd> server;
};

TEST_F(URLSessionTLSTest, RequestsShareOneHTTP2ConnectionWithTheConfiguredTrustAnchors) {
  URLSession session(loop.executor(), Clock::system(), {data / "localhost-cert.pem"});
  for (int i = 0; i < 2; ++i) {
    auto call = loop.start(session.data(push()));
    ASSERT_TRUE(testing::runUntil(loop.io, [&] { return call.done(); }));
    EXPECT_EQ(call.value().status, 200);
  }
  const std::string frames = server->frames();
  // nghttpd numbers its connections; the probe that found it ready was one of them.
  std::set<std::string> carrying;
  const std::regex header(R"((\[id=\d+\]) \[[ .0-9]+\] recv \(stream_id=)");
  for (auto it = std::sregex_iterator(frames.begin(), frames.end(), header); it != std::sregex_iterator(); ++it) {
    carrying.insert((*it)[1]);
  }
  EXPECT_EQ(carrying.size(), 1u) << "requests on more than one connection";
  for (const char* stream : {"recv (stream_id=1) apns-topic: io.example.app", "recv (stream_id=3) apns-topic: io.example.app",
                             "recv (stream_id=3) content-length: 2", "recv (stream_id=3) content-type: application/json"}) {
    EXPECT_THAT(frames, HasSubstr(stream));
  }
  for (const char* added : {"accept:", "user-agent:", "expect:"}) EXPECT_THAT(frames, Not(HasSubstr(added)));
}

TEST_F(URLSessionTLSTest, WithoutTheTrustAnchorsTheCertificateIsRefused) {
  URLSession session(loop.executor());
  auto call = loop.start(session.data(push()));
  ASSERT_TRUE(testing::runUntil(loop.io, [&] { return call.done(); }));
  try {
    call.value();
    ADD_FAILURE() << "a self-signed certificate was trusted";
  } catch (const URLError& error) {
    EXPECT_EQ(error.code(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  }
}

}  // namespace
}  // namespace velmo
