// 10,000 hook calls waiting at once: each creates a pending permission request and waits for its
// answer; then every request is answered. Reports the time per request (create, wait, answer,
// resume) and the heap held per pending request while all of them wait. One live subscriber
// reads the event stream, as the hub's event-stream route does (it reads between the loop's
// turns, so it keeps only the newest events of each burst). With secureIDs:0 the request ids come
// from a counter instead of the system's random source, to show the store's own share.

#include "VelmoCore/RequestStore/RequestStore.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <malloc.h>

#include <string>
#include <vector>

namespace {

using namespace velmo;
using namespace std::chrono_literals;
namespace asio = boost::asio;

asio::awaitable<void> drain(RequestStore::EventStream stream, std::size_t& seen) {
  for (;;) {
    std::optional<RequestStore::Event> event = co_await stream.next();
    if (!event) break;
    ++seen;
  }
}

void runAll(asio::io_context& io) {
  io.restart();
  io.poll();
}

void PendingRequestsAnswered(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::size_t drawn = 0;
  RequestStore::IDMaker counter = [&drawn] {
    std::string id(6, 'a');
    for (std::size_t n = drawn++, i = 0; i < id.size(); ++i, n /= 25) id[i] = VelmoRequest::idAlphabet[n % 25];
    return id;
  };
  RequestStore::IDMaker makeID = state.range(1) ? RequestStore::IDMaker(&VelmoRequest::makeID) : counter;
  double bytesPerPending = 0;
  for (auto _ : state) {
    asio::io_context io(1);  // the hub runs its loop on one thread
    RequestStore store(io.get_executor(), Clock::system(), 500, 500, 0, makeID);
    std::size_t seen = 0;
    asio::co_spawn(io, drain(store.events(), seen), asio::detached);
    std::vector<std::string> ids;
    ids.reserve(count);
    std::size_t answered = 0;

    const std::size_t heapBefore = mallinfo2().uordblks;
    for (std::size_t i = 0; i < count; ++i) {
      VelmoRequest r = store.create("claude",
                                    HookPayload{.session = "session-" + std::to_string(i % 64),
                                                .cwd = "/home/me/project",
                                                .title = "Bash",
                                                .detail = "ls -la src",
                                                .kind = VelmoRequest::Kind::permission},
                                    120s);
      asio::co_spawn(io, store.waitForAnswer(r.id, 120s),
                     [&answered](std::exception_ptr, std::optional<VelmoAnswer> answer) {
                       if (answer) ++answered;
                     });
      ids.push_back(std::move(r.id));
    }
    runAll(io);
    bytesPerPending = static_cast<double>(mallinfo2().uordblks - heapBefore) / static_cast<double>(count);

    const VelmoAnswer allow{VelmoAnswer::Decision::allow, std::nullopt, std::nullopt, std::nullopt};
    for (const std::string& id : ids) store.answer(id, allow);
    runAll(io);
    if (answered != count || seen == 0) state.SkipWithError("not every waiter was answered");
  }
  state.counters["bytes_per_pending"] = bytesPerPending;
  state.counters["time_per_request"] = benchmark::Counter(
      static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(PendingRequestsAnswered)
    ->ArgNames({"requests", "secureIDs"})
    ->Args({10000, 1})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
