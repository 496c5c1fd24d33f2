// 10,000 hook calls waiting at once on the real velmod, over loopback. The hub relays every
// request (relay "always"), so each call creates a pending request and waits; nobody answers,
// so every wait ends when its request expires after `wait` seconds, and the call is released
// with the no-decision reply. Reports the hub's peak resident memory while they all wait and how
// long after its expiry each call got its reply (the expiry is taken as the moment the call was
// sent plus the wait, so the figures err on the long side).
//
// VELMOD names the program to drive; by default the velmod of this build folder. Runs once:
// build/bench/HubHooksBench (about 25 seconds).

#include <benchmark/benchmark.h>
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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int calls = 10'000;
constexpr auto wait = 10s;  // long enough for every call to be waiting before the first expires
constexpr std::size_t connectBurst = 100;
constexpr auto burstPause = 10ms;

fs::path velmodPath() {
  if (const char* given = std::getenv("VELMOD")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "hub" / "velmod";
}

void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

std::uint16_t freePort() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// velmod in a child process with its own home folder; stopped with SIGTERM.
class Hub {
 public:
  Hub() : port_(freePort()) {
    char pattern[] = "/tmp/velmo-bench-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    home_ = pattern;
    std::ofstream(home_ / "relay.json") << R"({"relayWhen":"always","awayAfterSeconds":120})";
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string program = velmodPath().string(), port = std::to_string(port_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("VELMO_HOME", home_.c_str(), 1);
      ::dup2(err[1], STDERR_FILENO);
      ::execl(program.c_str(), program.c_str(), "--port", port.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buffer[256];
    pollfd p{err[0], POLLIN, 0};
    while (said.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) > 0) {
      const ssize_t got = ::read(err[0], buffer, sizeof buffer);
      if (got <= 0) break;
      said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(err[0]);
    if (said.find("listening") == std::string::npos) throw std::runtime_error("velmod did not start: " + said);
    std::ifstream in(home_ / "token");
    in >> token_;
  }
  ~Hub() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // A figure of /proc/<pid>/status in kB, such as VmRSS or VmHWM.
  long statusKB(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return 0;
  }

 private:
  fs::path home_;
  std::uint16_t port_;
  pid_t pid_ = -1;
  std::string token_;
};

struct Call {
  Clock::time_point sent, received;
  bool released = false;  // a 200 reply came back
};

asio::awaitable<void> hookCall(tcp::socket socket, const std::string& request, Call& call, int& finished) {
  auto tuple = asio::as_tuple(asio::use_awaitable);
  auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(request), tuple);
  call.sent = Clock::now();
  std::string in;
  auto [headError, headBytes] = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", tuple);
  if (!writeError && !headError) {
    const auto lengthAt = in.find("Content-Length: ");
    const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(in.substr(lengthAt + 16));
    const std::size_t have = in.size() - headBytes;
    if (length > have) {
      co_await asio::async_read(socket, asio::dynamic_buffer(in), asio::transfer_exactly(length - have), tuple);
    }
    call.received = Clock::now();
    call.released = in.rfind("HTTP/1.1 200", 0) == 0;
  }
  ++finished;
}

asio::awaitable<void> sampleMemory(const Hub& hub, const int& finished, long& peakKB) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (finished < calls) {
    peakKB = std::max(peakKB, hub.statusKB("VmRSS"));
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> startCalls(tcp::endpoint hub, const std::string& request, std::vector<Call>& results,
                                 int& finished) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  std::size_t started = 0;
  for (Call& call : results) {
    // Paced: a loopback client can connect far faster than any server accepts, and a connection
    // that finds the listen backlog (256) full waits a second for its SYN to be sent again.
    if (++started % connectBurst == 0) {
      pause.expires_after(burstPause);
      co_await pause.async_wait(asio::use_awaitable);
    }
    tcp::socket socket(executor);
    auto [error] = co_await socket.async_connect(hub, asio::as_tuple(asio::use_awaitable));
    if (error) {
      ++finished;
      continue;
    }
    asio::co_spawn(executor, hookCall(std::move(socket), request, call, finished), asio::detached);
  }
}

void HookCallsWaitingAtOnce(benchmark::State& state) {
  raiseOpenFileLimit();
  for (auto _ : state) {
    std::optional<Hub> started;
    try {
      started.emplace();
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    Hub& hub = *started;
    const std::string body =
        R"({"hook_event_name":"PermissionRequest","session_id":"bench","cwd":"/work","tool_name":"Bash","tool_input":{"command":"make"}})";
    // claude waits on its request alone; codex also gets the watcher that looks for the user every
    // two seconds.
    const std::string agent = state.range(0) == 0 ? "claude" : "codex";
    const std::string request = "POST /v1/hooks/" + agent + "?wait=" + std::to_string(wait.count()) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + hub.token() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::vector<Call> results(calls);
    int finished = 0;
    long peakKB = 0;
    asio::io_context io(1);
    const auto start = Clock::now();
    asio::co_spawn(io, startCalls(tcp::endpoint(asio::ip::make_address("127.0.0.1"), hub.port()), request, results,
                                  finished),
                   asio::detached);
    asio::co_spawn(io, sampleMemory(hub, finished, peakKB), asio::detached);
    io.run();
    const auto end = Clock::now();

    std::vector<double> lateMs;
    Clock::time_point firstSent = Clock::time_point::max(), lastSent = start, lastExpiry = start, lastRelease = start;
    int released = 0;
    for (const Call& call : results) {
      if (!call.released) continue;
      ++released;
      firstSent = std::min(firstSent, call.sent);
      lastSent = std::max(lastSent, call.sent);
      lastExpiry = std::max(lastExpiry, call.sent + wait);
      lastRelease = std::max(lastRelease, call.received);
      lateMs.push_back(std::chrono::duration<double, std::milli>(call.received - (call.sent + wait)).count());
    }
    std::sort(lateMs.begin(), lateMs.end());

    const auto at = [&](double q) { return lateMs.empty() ? 0.0 : lateMs[static_cast<std::size_t>(q * (lateMs.size() - 1))]; };
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.counters["calls"] = calls;
    state.counters["released"] = released;
    // Every call was sent before the first one expired, so all of them waited at the same time.
    state.counters["allWaitingAtOnce"] = released > 0 && lastSent < firstSent + wait ? 1 : 0;
    state.counters["hubPeakRSS_MB"] = static_cast<double>(std::max(peakKB, hub.statusKB("VmHWM"))) / 1024.0;
    state.counters["lateAfterExpiry_p50_ms"] = at(0.5);
    state.counters["lateAfterExpiry_p99_ms"] = at(0.99);
    state.counters["lateAfterExpiry_max_ms"] = at(1.0);
    state.counters["lastReleaseAfterLastExpiry_ms"] =
        std::chrono::duration<double, std::milli>(lastRelease - lastExpiry).count();
  }
}

BENCHMARK(HookCallsWaitingAtOnce)->ArgName("codex")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
