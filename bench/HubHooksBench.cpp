// 10,000 hook calls waiting at once on the real velmod, over loopback. The hub relays every
// request (relay "always"), so each call creates a pending request and waits; nobody answers,
// so every wait ends when its request expires after `wait` seconds, and the call is released
// with the no-decision reply. Reports the hub's peak resident memory while they all wait and how
// long after its expiry each call got its reply (the expiry is taken as the moment the call was
// sent plus the wait, so the figures err on the long side).
//
// VELMOD names the program to drive; by default the velmod of this build folder. Runs once:
// build/bench/HubHooksBench (about 25 seconds).

#include "bench/HubBench.h"

#include <benchmark/benchmark.h>

#include <optional>

namespace {

using namespace velmo::bench;

constexpr int calls = 10'000;
constexpr auto wait = 10s;  // long enough for every call to be waiting before the first expires

struct Call {
  Clock::time_point sent, received;
  bool released = false;  // a 200 reply came back
};

asio::awaitable<void> hookCall(tcp::socket socket, const std::string& request, Call& call, int& finished) {
  call.sent = Clock::now();
  const Reply reply = co_await roundTrip(socket, request);
  call.received = Clock::now();
  call.released = reply.complete && reply.status == 200;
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
    asio::co_spawn(io,
                   connectPaced(
                       loopback(hub.port()), results.size(),
                       [&](std::size_t i, tcp::socket socket) {
                         asio::co_spawn(io, hookCall(std::move(socket), request, results[i], finished), asio::detached);
                       },
                       [&](std::size_t) { ++finished; }),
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

    const auto at = [&](double q) { return quantile(lateMs, q); };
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
