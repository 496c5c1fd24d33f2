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
// Both report the hub's peak resident memory while the calls wait, and what it grew by for each
// waiting call beyond the idle hub; and the accept rate, the calls sent a second from the first
// to the last (the client connects on a fixed schedule of 10,000 a second, each connection on
// its own, so once the hub falls behind the calls go out at its accept rate). VELMOD names the program to drive;
// by default the velmod of this build folder. Runs once: build/bench/HubHooksBench (about 40
// seconds).

#include "bench/HubBench.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace velmo::bench;

constexpr std::size_t calls = 10'000;
constexpr auto wait = 10s;  // long enough for every call to be waiting before the first expires

asio::awaitable<void> sampleMemory(const Hub& hub, const std::size_t& finished, long& peakKB) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (finished < calls) {
    peakKB = std::max(peakKB, hub.statusKB("VmRSS"));
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The calls sent a second, from the first to the last.
double acceptRate(const std::vector<Call>& results) {
  Clock::time_point first = Clock::time_point::max(), last = Clock::time_point::min();
  std::size_t sent = 0;
  for (const Call& call : results) {
    if (call.sent == Clock::time_point{}) continue;
    ++sent;
    first = std::min(first, call.sent);
    last = std::max(last, call.sent);
  }
  const double seconds = sent > 1 ? std::chrono::duration<double>(last - first).count() : 0.0;
  return seconds > 0 ? static_cast<double>(sent - 1) / seconds : 0.0;
}

// The hub's peak and what it grew by for each waiting call, beyond the idle hub.
void reportMemory(benchmark::State& state, const Hub& hub, long idleKB, long peakKB) {
  const long peak = std::max(peakKB, hub.statusKB("VmHWM"));
  state.counters["hubIdleRSS_MB"] = static_cast<double>(idleKB) / 1024.0;
  state.counters["hubPeakRSS_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["perWaitingHook_KB"] = static_cast<double>(peak - idleKB) / static_cast<double>(calls);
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
    std::size_t finished = 0;
    const long idleKB = hub.statusKB("VmRSS");
    long peakKB = 0;
    asio::io_context io(1);
    const auto start = Clock::now();
    asio::co_spawn(io, startCalls(loopback(hub.port()), requests, results, finished, Pace::schedule), asio::detached);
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
    state.counters["acceptRate_hooksPerSec"] = acceptRate(results);
    reportMemory(state, hub, idleKB, peakKB);
    state.counters["lateAfterExpiry_p50_ms"] = quantile(lateMs, 0.5);
    state.counters["lateAfterExpiry_p99_ms"] = quantile(lateMs, 0.99);
    state.counters["lateAfterExpiry_max_ms"] = quantile(lateMs, 1.0);
    state.counters["lastReleaseAfterLastExpiry_ms"] =
        std::chrono::duration<double, std::milli>(lastRelease - lastExpiry).count();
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
    for (std::size_t i = 0; i < calls; ++i) requests.push_back(hookRequest(hub, "claude", "bench-" + std::to_string(i), longWait));
    std::vector<Call> results(calls);
    std::size_t finished = 0;
    const long idleKB = hub.statusKB("VmRSS");
    long peakKB = 0;
    bool mapped = false, failed = false;
    asio::io_context io(1);
    const tcp::endpoint endpoint = loopback(hub.port());
    asio::co_spawn(io, startCalls(endpoint, requests, results, finished, Pace::schedule), asio::detached);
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
    state.counters["acceptRate_hooksPerSec"] = acceptRate(results);
    reportMemory(state, hub, idleKB, peakKB);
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
