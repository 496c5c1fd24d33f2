// 10,000 hook calls waiting at once on the real velmod, over loopback. The hub relays every
// request (relay "always"), so each call creates a pending request and waits. Two ways out:
//
// - HookCallsWaitingAtOnce: nobody answers, so every wait ends when its request expires after
//   `wait` seconds, and the call is released with the no-decision reply. Reports how long after
//   its expiry each call got its reply (the expiry is taken as the moment the call was sent plus
//   the wait, so the figures err on the long side).
// - HookCallsReleasedByAnswers: once all of them wait, each request is answered through
//   POST /v1/requests/:id/answer, from 64 connections at once. Reports how long after its answer
//   was sent each call got its reply.
//
// Both report the hub's peak resident memory while the calls wait. VELMOD names the program to
// drive; by default the velmod of this build folder. Runs once: build/bench/HubHooksBench
// (about 40 seconds).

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
#include <nlohmann/json.hpp>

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
#include <memory>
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
  Clock::time_point answered;  // when its answer was sent, if it was answered
  bool released = false;       // a 200 reply came back
};

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// One response with a Content-Length body: its status line and body, or none when the
// connection failed.
asio::awaitable<std::optional<std::pair<std::string, std::string>>> readResponse(tcp::socket& socket,
                                                                                  std::string& in) {
  auto [headError, headBytes] = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", tuple);
  if (headError) co_return std::nullopt;
  const std::string head = in.substr(0, headBytes);
  const auto lengthAt = head.find("Content-Length: ");
  const std::size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
  if (in.size() < headBytes + length) {
    auto [bodyError, bodyBytes] = co_await asio::async_read(
        socket, asio::dynamic_buffer(in), asio::transfer_exactly(headBytes + length - in.size()), tuple);
    if (bodyError) co_return std::nullopt;
  }
  std::pair<std::string, std::string> response{head.substr(0, head.find("\r\n")), in.substr(headBytes, length)};
  in.erase(0, headBytes + length);
  co_return response;
}

asio::awaitable<void> hookCall(tcp::socket socket, const std::string& request, Call& call, int& finished) {
  auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(request), tuple);
  call.sent = Clock::now();
  std::string in;
  if (!writeError) {
    const auto response = co_await readResponse(socket, in);
    if (response) {
      call.received = Clock::now();
      call.released = response->first.starts_with("HTTP/1.1 200");
    }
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

// Starts one call per request text.
asio::awaitable<void> startCalls(tcp::endpoint hub, const std::vector<std::string>& requests, std::vector<Call>& results,
                                 int& finished) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Paced: a loopback client can connect far faster than any server accepts, and a connection
    // that finds the listen backlog (256) full waits a second for its SYN to be sent again.
    if ((i + 1) % connectBurst == 0) {
      pause.expires_after(burstPause);
      co_await pause.async_wait(asio::use_awaitable);
    }
    tcp::socket socket(executor);
    auto [error] = co_await socket.async_connect(hub, tuple);
    if (error) {
      ++finished;
      continue;
    }
    asio::co_spawn(executor, hookCall(std::move(socket), requests[i], results[i], finished), asio::detached);
  }
}

std::string hookRequest(const Hub& hub, const std::string& agent, const std::string& session, std::chrono::seconds wait) {
  const std::string body = R"({"hook_event_name":"PermissionRequest","session_id":")" + session +
                           R"(","cwd":"/work","tool_name":"Bash","tool_input":{"command":"make"}})";
  return "POST /v1/hooks/" + agent + "?wait=" + std::to_string(wait.count()) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + hub.token() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A hub that has started, or none when it did not (the run is then marked as skipped).
std::unique_ptr<Hub> startHub(benchmark::State& state) {
  try {
    return std::make_unique<Hub>();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return nullptr;
  }
}

// The quantile q of sorted figures.
double quantile(const std::vector<double>& sorted, double q) {
  return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(q * (sorted.size() - 1))];
}

void HookCallsWaitingAtOnce(benchmark::State& state) {
  raiseOpenFileLimit();
  for (auto _ : state) {
    const std::unique_ptr<Hub> started = startHub(state);
    if (!started) break;
    Hub& hub = *started;
    // claude waits on its request alone; codex also gets the watcher that looks for the user every
    // two seconds.
    const std::vector<std::string> requests(calls, hookRequest(hub, state.range(0) == 0 ? "claude" : "codex", "bench", wait));
    std::vector<Call> results(calls);
    int finished = 0;
    long peakKB = 0;
    asio::io_context io(1);
    const auto start = Clock::now();
    asio::co_spawn(io, startCalls(tcp::endpoint(asio::ip::make_address("127.0.0.1"), hub.port()), requests, results,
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

    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    state.counters["calls"] = calls;
    state.counters["released"] = released;
    // Every call was sent before the first one expired, so all of them waited at the same time.
    state.counters["allWaitingAtOnce"] = released > 0 && lastSent < firstSent + wait ? 1 : 0;
    state.counters["hubPeakRSS_MB"] = static_cast<double>(std::max(peakKB, hub.statusKB("VmHWM"))) / 1024.0;
    state.counters["lateAfterExpiry_p50_ms"] = quantile(lateMs, 0.5);
    state.counters["lateAfterExpiry_p99_ms"] = quantile(lateMs, 0.99);
    state.counters["lateAfterExpiry_max_ms"] = quantile(lateMs, 1.0);
    state.counters["lastReleaseAfterLastExpiry_ms"] =
        std::chrono::duration<double, std::milli>(lastRelease - lastExpiry).count();
  }
}

// One loopback exchange on a connection of its own: the status line and body, or none.
asio::awaitable<std::optional<std::pair<std::string, std::string>>> fetch(tcp::endpoint hub, std::string request) {
  tcp::socket socket(co_await asio::this_coro::executor);
  auto [connectError] = co_await socket.async_connect(hub, tuple);
  if (connectError) co_return std::nullopt;
  auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(request), tuple);
  if (writeError) co_return std::nullopt;
  std::string in;
  co_return co_await readResponse(socket, in);
}

// Once every call has its pending request, maps each call to its request id through GET
// /v1/requests (the sessions say which is whose), then answers every request, each answering
// connection taking every `step`-th call from `first` on.
asio::awaitable<void> answerCalls(tcp::endpoint hub, const Hub& owner, std::vector<Call>& results, const int& finished,
                                  bool& mapped, bool& failed) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor);
  std::vector<std::string> ids(results.size());
  const std::string list = "GET /v1/requests?state=pending HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                           owner.token() + "\r\n\r\n";
  // Listing thousands of requests is not free: ask only once every call has been sent.
  while (std::any_of(results.begin(), results.end(), [](const Call& c) { return c.sent == Clock::time_point{}; }) &&
         finished < calls) {
    pause.expires_after(200ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
  while (!mapped && finished < calls) {
    pause.expires_after(200ms);
    co_await pause.async_wait(asio::use_awaitable);
    const auto response = co_await fetch(hub, list);
    if (!response) continue;
    const nlohmann::json pending = nlohmann::json::parse(response->second, nullptr, false);
    if (!pending.is_array() || pending.size() < results.size()) continue;
    for (const nlohmann::json& request : pending) {
      const std::string session = request.value("session", "");
      ids.at(std::stoul(session.substr(session.find('-') + 1))) = request.at("id").get<std::string>();
    }
    mapped = true;
  }
  if (!mapped) co_return;

  constexpr std::size_t connections = 64;
  int answering = connections;
  for (std::size_t first = 0; first < connections; ++first) {
    asio::co_spawn(
        executor,
        [&, first]() -> asio::awaitable<void> {
          tcp::socket socket(executor);
          auto [connectError] = co_await socket.async_connect(hub, tuple);
          std::string in;
          for (std::size_t i = first; !connectError && i < ids.size(); i += connections) {
            const std::string body = R"({"decision":"allow"})";
            const std::string request = "POST /v1/requests/" + ids[i] +
                                        "/answer HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                        owner.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\n\r\n" + body;
            results[i].answered = Clock::now();
            auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(request), tuple);
            if (writeError) break;
            const auto response = co_await readResponse(socket, in);
            if (!response || !response->first.starts_with("HTTP/1.1 200")) failed = true;
            if (!response) break;
          }
          --answering;
        },
        asio::detached);
  }
  while (answering > 0) {
    pause.expires_after(5ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

void HookCallsReleasedByAnswers(benchmark::State& state) {
  raiseOpenFileLimit();
  constexpr auto longWait = std::chrono::seconds(600);  // nothing expires during the run
  for (auto _ : state) {
    const std::unique_ptr<Hub> started = startHub(state);
    if (!started) break;
    Hub& hub = *started;
    std::vector<std::string> requests;
    requests.reserve(calls);
    for (int i = 0; i < calls; ++i) requests.push_back(hookRequest(hub, "claude", "bench-" + std::to_string(i), longWait));
    std::vector<Call> results(calls);
    int finished = 0;
    long peakKB = 0;
    bool mapped = false, failed = false;
    asio::io_context io(1);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), hub.port());
    asio::co_spawn(io, startCalls(endpoint, requests, results, finished), asio::detached);
    asio::co_spawn(io, sampleMemory(hub, finished, peakKB), asio::detached);
    asio::co_spawn(io, answerCalls(endpoint, hub, results, finished, mapped, failed), asio::detached);
    io.run();
    if (!mapped) {
      state.SkipWithError("the hub never held every call at once");
      break;
    }

    std::vector<double> afterAnswerMs;
    Clock::time_point firstAnswer = Clock::time_point::max(), lastRelease{};
    int released = 0;
    for (const Call& call : results) {
      if (!call.released || call.answered == Clock::time_point{}) continue;
      ++released;
      firstAnswer = std::min(firstAnswer, call.answered);
      lastRelease = std::max(lastRelease, call.received);
      afterAnswerMs.push_back(std::chrono::duration<double, std::milli>(call.received - call.answered).count());
    }
    std::sort(afterAnswerMs.begin(), afterAnswerMs.end());

    state.SetIterationTime(released > 0 ? std::chrono::duration<double>(lastRelease - firstAnswer).count() : 0.0);
    state.counters["calls"] = calls;
    state.counters["released"] = released;
    state.counters["answersRefused"] = failed ? 1 : 0;
    state.counters["hubPeakRSS_MB"] = static_cast<double>(std::max(peakKB, hub.statusKB("VmHWM"))) / 1024.0;
    state.counters["releasedAfterAnswer_p50_ms"] = quantile(afterAnswerMs, 0.5);
    state.counters["releasedAfterAnswer_p99_ms"] = quantile(afterAnswerMs, 0.99);
    state.counters["releasedAfterAnswer_max_ms"] = quantile(afterAnswerMs, 1.0);
    state.counters["allReleased_ms"] =
        released > 0 ? std::chrono::duration<double, std::milli>(lastRelease - firstAnswer).count() : 0.0;
  }
}

BENCHMARK(HookCallsWaitingAtOnce)->ArgName("codex")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(HookCallsReleasedByAnswers)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
