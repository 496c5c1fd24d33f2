#pragma once
// What the benchmarks that drive the real velmod share: the hub in a child process with its own
// home folder, what /proc says about it, and an asynchronous loopback client that holds
// thousands of connections on one thread.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo::bench {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// VELMOD names the program to drive; by default the velmod of this build folder.
inline fs::path velmodPath() {
  if (const char* given = std::getenv("VELMOD")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hub" / "velmod";
}

inline void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

inline std::uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

inline tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

inline std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct HubSettings {
  // With the LAN listener on 127.0.0.1 and a port of its own.
  bool lan = false;
  // Run in the home folder before the hub starts. By default it relays every request, so
  // each hook call waits for an answer.
  std::function<void(const fs::path& home)> prepare = [](const fs::path& home) {
    std::ofstream(home / "relay.json") << R"({"relayWhen":"always","awayAfterSeconds":120})";
  };
};

// velmod in a child process with its own home folder; stopped with SIGTERM.
class Hub {
 public:
  explicit Hub(const HubSettings& settings = {}) : port_(freePort()) {
    char pattern[] = "/tmp/velmo-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directory(home_);
    fs::permissions(home_, fs::perms::owner_all);
    if (settings.prepare) settings.prepare(home_);
    std::vector<std::string> arguments{velmodPath().string(), "--port", std::to_string(port_)};
    if (settings.lan) {
      lanPort_ = freePort();
      arguments.push_back("--lan");
    }
    const fs::path log = root_ / "velmod.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("VELMO_HOME", home_.c_str(), 1);
      ::setenv("VELMO_LAN_BIND", "127.0.0.1", 1);
      ::setenv("VELMO_LAN_PORT", std::to_string(lanPort_).c_str(), 1);
      // Into a file, so nothing the hub says later can block it or end it with SIGPIPE.
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    const std::string awaited = settings.lan ? "LAN listener" : "listening";
    for (const auto until = Clock::now() + 10s; contentsOf(log).find(awaited) == std::string::npos;) {
      if (Clock::now() > until || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        throw std::runtime_error("velmod did not start: " + contentsOf(log));
      }
      std::this_thread::sleep_for(5ms);
    }
    std::ifstream(home_ / "token") >> token_;
  }
  ~Hub() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t lanPort() const { return lanPort_; }
  const fs::path& home() const { return home_; }
  const std::string& token() const { return token_; }
  std::string bearer() const { return "Authorization: Bearer " + token_; }

  // A figure of /proc/<pid>/status in kB, such as VmRSS or VmHWM.
  long statusKB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
  }
  // The descriptors the hub has open.
  long openDescriptors() const {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", error), end; !error && it != end;
         it.increment(error)) {
      ++count;
    }
    return count;
  }

 private:
  fs::path root_, home_;
  std::uint16_t port_ = 0, lanPort_ = 0;
  pid_t pid_ = -1;
  std::string token_;
};

// An HTTP/1.1 request with a Host field and, when there is a body or the method is not GET,
// its length.
inline std::string request(const std::string& method, const std::string& target, const std::vector<std::string>& fields,
                           const std::string& body = {}) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& field : fields) out += field + "\r\n";
  if (method != "GET" || !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

struct Reply {
  bool complete = false;  // a whole response came back
  int status = 0;
  std::string body;
};

// Writes the request and reads one response framed by Content-Length (or its head only, for a
// response that streams), on a connection that may be used again afterwards.
inline asio::awaitable<Reply> roundTrip(tcp::socket& socket, std::string_view bytes, bool headOnly = false) {
  Reply reply;
  auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(bytes), tuple);
  if (writeError) co_return reply;
  std::string in;
  auto [headError, headBytes] = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", tuple);
  if (headError || in.size() < 12) co_return reply;
  reply.status = std::atoi(in.c_str() + 9);
  if (headOnly) {
    reply.complete = true;
    co_return reply;
  }
  const auto lengthAt = in.find("Content-Length: ");
  const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(in.substr(lengthAt + 16));
  const std::size_t have = in.size() - headBytes;
  if (length > have) {
    auto [bodyError, bodyBytes] =
        co_await asio::async_read(socket, asio::dynamic_buffer(in), asio::transfer_exactly(length - have), tuple);
    if (bodyError) co_return reply;
  }
  reply.body = in.substr(headBytes, length);
  reply.complete = true;
  co_return reply;
}

// How connectPaced goes.
enum class Pace {
  // 10,000 connections a second, ten every millisecond on a fixed schedule, each connecting on
  // its own: a loopback client connects far faster than any server accepts, and a connection
  // that finds the listen backlog (256) full waits a second for its SYN to be sent again, which
  // then delays that connection alone. So the rate the calls go out at is the hub's accept rate
  // whenever the hub falls behind, and never the client's own round trips.
  schedule,
  // One connection after the other, a hundred every 10 ms at most: with the backlog full the
  // client waits on the connection it is making, so a busy hub slows the client down instead of
  // leaving hundreds of connections to send their SYN again and again.
  serial,
};

// Connects `count` sockets to the endpoint and hands each to `start` with its index, in the
// order the connections complete; a failed connection gets `failed` instead. Returns once every
// connection has completed or failed.
inline asio::awaitable<void> connectPaced(tcp::endpoint endpoint, std::size_t count,
                                          std::function<void(std::size_t, tcp::socket)> start,
                                          std::function<void(std::size_t)> failed,
                                          std::function<void(tcp::socket&)> beforeConnect = {},
                                          Pace pace = Pace::serial) {
  const std::size_t burst = pace == Pace::schedule ? 10 : 100;
  const auto burstPause = pace == Pace::schedule ? 1ms : 10ms;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  std::size_t connecting = 0;
  auto due = Clock::now();
  auto connectOne = [&](std::size_t i) -> asio::awaitable<void> {
    tcp::socket socket(executor);
    if (beforeConnect) {
      socket.open(tcp::v4());
      beforeConnect(socket);
    }
    auto [error] = co_await socket.async_connect(endpoint, tuple);
    if (error) {
      failed(i);
    } else {
      start(i, std::move(socket));
    }
    --connecting;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0 && i % burst == 0) {
      due += burstPause;
      if (pace == Pace::schedule) {
        pause.expires_at(due);
      } else {
        pause.expires_after(burstPause);
      }
      co_await pause.async_wait(tuple);
    }
    ++connecting;
    if (pace == Pace::schedule) {
      asio::co_spawn(executor, connectOne(i), asio::detached);
    } else {
      co_await connectOne(i);
    }
  }
  while (connecting > 0) {
    pause.expires_after(1ms);
    co_await pause.async_wait(tuple);
  }
}

// One loopback exchange on a connection of its own.
inline asio::awaitable<Reply> fetch(tcp::endpoint hub, std::string bytes) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [connectError] = co_await socket.async_connect(hub, tuple);
  if (connectError) co_return Reply{};
  co_return co_await roundTrip(socket, bytes);
}

struct Call {
  Clock::time_point sent, received;
  Clock::time_point answered;  // when its answer was sent, if it was answered
  bool released = false;       // a 200 reply came back
  std::string reply;           // its body
};

// The hook of a permission request that the hub holds for up to `wait`; the session names the call.
inline std::string hookRequest(const Hub& hub, const std::string& agent, const std::string& session,
                               std::chrono::seconds wait) {
  const std::string body = R"({"hook_event_name":"PermissionRequest","session_id":")" + session +
                           R"(","cwd":"/work","tool_name":"Bash","tool_input":{"command":"make"}})";
  return request("POST", "/v1/hooks/" + agent + "?wait=" + std::to_string(wait.count()),
                 {hub.bearer(), "Content-Type: application/json"}, body);
}

inline asio::awaitable<void> hookCall(tcp::socket socket, const std::string& bytes, Call& call, std::size_t& finished) {
  call.sent = Clock::now();
  Reply reply = co_await roundTrip(socket, bytes);
  if (reply.complete) {
    call.received = Clock::now();
    call.released = reply.status == 200;
    call.reply = std::move(reply.body);
  }
  ++finished;
}

// Starts one call per request text.
inline asio::awaitable<void> startCalls(tcp::endpoint hub, const std::vector<std::string>& requests,
                                        std::vector<Call>& results, std::size_t& finished,
                                        Pace pace = Pace::serial) {
  auto executor = co_await asio::this_coro::executor;
  co_await connectPaced(
      hub, results.size(),
      [&, executor](std::size_t i, tcp::socket socket) {
        asio::co_spawn(executor, hookCall(std::move(socket), requests[i], results[i], finished), asio::detached);
      },
      [&](std::size_t) { ++finished; }, {}, pace);
}

// Once every call has its pending request, maps each call to its request id through GET
// /v1/requests (the sessions, "<anything>-<index>", say which is whose), then answers every
// request with `allow`, each of 64 answering connections taking every 64th call. `mapped`
// tells whether every call was found waiting; `failed`, whether an answer was refused.
inline asio::awaitable<void> answerCalls(tcp::endpoint hub, const Hub& owner, std::vector<Call>& results,
                                         const std::size_t& finished, bool& mapped, bool& failed) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  std::vector<std::string> ids(results.size());
  const std::string list = request("GET", "/v1/requests?state=pending", {owner.bearer()});
  // Listing thousands of requests is not free: ask only once every call has been sent.
  while (std::any_of(results.begin(), results.end(), [](const Call& c) { return c.sent == Clock::time_point{}; }) &&
         finished < results.size()) {
    pause.expires_after(200ms);
    co_await pause.async_wait(tuple);
  }
  while (!mapped && finished < results.size()) {
    pause.expires_after(200ms);
    co_await pause.async_wait(tuple);
    const Reply response = co_await fetch(hub, list);
    if (!response.complete) continue;
    const nlohmann::json pending = nlohmann::json::parse(response.body, nullptr, false);
    if (!pending.is_array() || pending.size() < results.size()) continue;
    for (const nlohmann::json& request : pending) {
      const std::string session = request.value("session", "");
      ids.at(std::stoul(session.substr(session.find('-') + 1))) = request.at("id").get<std::string>();
    }
    mapped = true;
  }
  if (!mapped) co_return;

  constexpr std::size_t connections = 64;
  std::size_t answering = connections;
  for (std::size_t first = 0; first < connections; ++first) {
    asio::co_spawn(
        executor,
        [&, first]() -> asio::awaitable<void> {
          tcp::socket socket(executor);
          auto [connectError] = co_await socket.async_connect(hub, tuple);
          for (std::size_t i = first; !connectError && i < ids.size(); i += connections) {
            const std::string answer = request("POST", "/v1/requests/" + ids[i] + "/answer", {owner.bearer()},
                                               R"({"decision":"allow"})");
            results[i].answered = Clock::now();
            const Reply response = co_await roundTrip(socket, answer);
            if (!response.complete || response.status != 200) failed = true;
            if (!response.complete) break;
          }
          --answering;
        },
        asio::detached);
  }
  while (answering > 0) {
    pause.expires_after(5ms);
    co_await pause.async_wait(tuple);
  }
}

// The value at the quantile of sorted figures; 0 when there are none.
inline double quantile(const std::vector<double>& sorted, double q) {
  return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

}  // namespace velmo::bench
