// The real velmod under load on loopback, one scenario per benchmark:
//   Hooks       10,000 hook calls waiting at once, then answered through the answer route
//   Streams     1,000 clients that open the event stream and never read, while 2,000 (or
//               8,000: enough for the hub to cut every stalled client) hook calls are made
//               and answered
//   Malformed   bad request lines, 100 KB heads, bodies past every route's limit, bodies that
//               never end, 100 clients of each at once
//   SlowLAN     velmod --lan on 127.0.0.1: 200 clients that send a byte at a time or nothing,
//               and come back whenever they are cut, while a paired phone says hello
//   SlowLocal   18,000 loopback clients, past the connection cap, that send a header line
//               every 5 s or nothing for 40 s, past the head limit, and come back whenever
//               they are cut, while a hook call waits for its answer
// Each reports the hub's peak resident memory, its open descriptors (idle before the load,
// at the peak, and once the clients have gone), the latency of GET /health on a fresh
// connection every 10 ms during the load (median, p99, max, failures), and its own figures.
// Targets: /health within 50 ms at the median, memory bounded, descriptors back to the idle
// count, every hook answered.
//
//   build/bench/HubLoadBench [--benchmark_filter=Hooks]      (about four minutes in all)

#include "bench/HubBench.h"
#include "tests/Platform/HTTPTestSupport.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace velmo::bench;
using velmo::HTTP::testing::Client;

// What the hub looks like from outside while a scenario runs: /health timed on a fresh
// connection every 10 ms, memory and descriptors sampled beside it. On a thread of its own, so
// the load client's work never counts as the hub's latency.
class Monitor {
 public:
  explicit Monitor(const Hub& hub) : hub_(hub), thread_([this] { run(); }) {}
  ~Monitor() { stop(); }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  void report(benchmark::State& state) {
    std::sort(healthMs_.begin(), healthMs_.end());
    state.counters["health_p50_ms"] = quantile(healthMs_, 0.5);
    state.counters["health_p99_ms"] = quantile(healthMs_, 0.99);
    state.counters["health_max_ms"] = quantile(healthMs_, 1.0);
    state.counters["health_probes"] = static_cast<double>(healthMs_.size() + healthFailed_);
    state.counters["health_failed"] = static_cast<double>(healthFailed_);
    state.counters["hub_peak_RSS_MB"] = static_cast<double>(std::max(peakKB_, hub_.statusKB("VmHWM"))) / 1024.0;
    state.counters["fds_peak"] = static_cast<double>(peakDescriptors_);
  }

 private:
  void run() {
    for (int tick = 0; running_; ++tick) {
      const auto start = Clock::now();
      if (probe()) {
        healthMs_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      } else {
        ++healthFailed_;
      }
      peakKB_ = std::max(peakKB_, hub_.statusKB("VmRSS"));
      if (tick % 10 == 0) peakDescriptors_ = std::max(peakDescriptors_, hub_.openDescriptors());
      std::this_thread::sleep_until(start + 10ms);
    }
  }

  bool probe() const {
    try {
      Client client(hub_.port());
      if (!client.connected() || !client.send(request("GET", "/health", {}))) return false;
      return client.readResponse().status == 200;
    } catch (const std::exception&) {
      return false;
    }
  }

  const Hub& hub_;
  std::atomic<bool> running_{true};
  std::vector<double> healthMs_;
  std::size_t healthFailed_ = 0;
  long peakKB_ = 0, peakDescriptors_ = 0;
  std::thread thread_;
};

// The hub's descriptors once they have settled back, for up to 10 seconds, to `idle` or below.
long settledDescriptors(const Hub& hub, long idle) {
  long now = hub.openDescriptors();
  for (const auto until = Clock::now() + 10s; now > idle && Clock::now() < until; now = hub.openDescriptors()) {
    std::this_thread::sleep_for(50ms);
  }
  return now;
}

// Runs one scenario against a fresh hub. `load` spawns its work on the loop it is given; the
// loop runs until that work is done, and every client socket must be closed by then.
void underLoad(benchmark::State& state, const HubSettings& settings,
               const std::function<void(asio::io_context&, const Hub&, benchmark::State&)>& load) {
  raiseOpenFileLimit();
  for (auto _ : state) {
    std::optional<Hub> started;
    try {
      started.emplace(settings);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
    const Hub& hub = *started;
    const long idleDescriptors = hub.openDescriptors();
    state.counters["hub_idle_RSS_MB"] = static_cast<double>(hub.statusKB("VmRSS")) / 1024.0;
    Monitor monitor(hub);
    const auto start = Clock::now();
    asio::io_context io(1);
    load(io, hub, state);
    io.run();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    monitor.stop();
    monitor.report(state);
    state.counters["fds_idle"] = static_cast<double>(idleDescriptors);
    state.counters["fds_after"] = static_cast<double>(settledDescriptors(hub, idleDescriptors));
  }
}

asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(tuple);
}

struct HookCalls {
  std::vector<Call> calls;
  bool mapped = false, refused = false;

  explicit HookCalls(std::size_t count) : calls(count) {}
};

// `calls.size()` hook calls at once, answered once all of them wait; done when every call has
// its reply.
asio::awaitable<void> answeredHookCalls(const Hub& hub, HookCalls& hooks) {
  std::vector<std::string> requests;
  requests.reserve(hooks.calls.size());
  for (std::size_t i = 0; i < hooks.calls.size(); ++i) {
    requests.push_back(hookRequest(hub, "claude", "load-" + std::to_string(i), std::chrono::seconds(600)));
  }
  std::size_t finished = 0;
  asio::co_spawn(co_await asio::this_coro::executor, startCalls(loopback(hub.port()), requests, hooks.calls, finished),
                 asio::detached);
  co_await answerCalls(loopback(hub.port()), hub, hooks.calls, finished, hooks.mapped, hooks.refused);
  while (finished < hooks.calls.size()) co_await pause(10ms);
}

// Until the hub serves the request routes there is nothing to answer through.
bool servesRequestRoutes(const Hub& hub, benchmark::State& state) {
  Client client(hub.port());
  client.send(request("GET", "/v1/requests", {hub.bearer()}));
  if (client.readResponse().status != 404) return true;
  state.SkipWithError("the hub serves no request routes");
  return false;
}

void reportHooks(benchmark::State& state, const HookCalls& hooks) {
  const auto allowed = std::count_if(hooks.calls.begin(), hooks.calls.end(), [](const Call& call) {
    return call.released && call.reply.find(R"("behavior":"allow")") != std::string::npos;
  });
  state.counters["hooks"] = static_cast<double>(hooks.calls.size());
  state.counters["hooks_all_waiting_at_once"] = hooks.mapped ? 1 : 0;
  state.counters["hooks_answered"] = static_cast<double>(allowed);
  state.counters["answers_refused"] = hooks.refused ? 1 : 0;
}

void Hooks(benchmark::State& state) {
  HookCalls calls(10'000);
  underLoad(state, {}, [&](asio::io_context& io, const Hub& hub, benchmark::State& state) {
    if (!servesRequestRoutes(hub, state)) return;
    asio::co_spawn(io, answeredHookCalls(hub, calls), asio::detached);
  });
  reportHooks(state, calls);
}

void Streams(benchmark::State& state) {
  constexpr std::size_t streams = 1'000;
  HookCalls calls(static_cast<std::size_t>(state.range(0)));
  std::vector<tcp::socket> open;
  std::size_t greeted = 0, failed = 0, cut = 0;
  underLoad(state, {}, [&](asio::io_context& io, const Hub& hub, benchmark::State& state) {
    if (!servesRequestRoutes(hub, state)) return;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          const std::string subscribe = request("GET", "/v1/events", {hub.bearer(), "Accept: text/event-stream"});
          std::size_t done = 0;
          co_await connectPaced(
              loopback(hub.port()), streams,
              [&](std::size_t, tcp::socket socket) {
                asio::co_spawn(
                    io,
                    [&, socket = std::move(socket)]() mutable -> asio::awaitable<void> {
                      const Reply reply = co_await roundTrip(socket, subscribe, true);
                      if (reply.complete && reply.status == 200) ++greeted;
                      open.push_back(std::move(socket));  // and never read again
                      ++done;
                    },
                    asio::detached);
              },
              [&](std::size_t) {
                ++failed;
                ++done;
              },
              // A small window, so that what the hub sends backs up in the hub rather than in the kernel.
              [](tcp::socket& socket) { socket.set_option(asio::socket_base::receive_buffer_size(4096)); });
          while (done < streams) co_await pause(10ms);

          co_await answeredHookCalls(hub, calls);
          co_await pause(2s);

          // A stream the hub has cut reads to its end; one still open has nothing more to give.
          for (tcp::socket& socket : open) {
            socket.non_blocking(true);
            std::array<char, 65536> buffer;
            boost::system::error_code error;
            while (!error) socket.read_some(asio::buffer(buffer), error);
            if (error != asio::error::would_block) ++cut;
            socket.close();
          }
        },
        asio::detached);
  });
  state.counters["streams_greeted"] = static_cast<double>(greeted);
  state.counters["streams_failed"] = static_cast<double>(failed);
  state.counters["streams_cut_by_hub"] = static_cast<double>(cut);
  reportHooks(state, calls);
}

// What came back on a connection: a response head, the close without one, or nothing while
// the connection stayed open.
struct Outcome {
  enum class Kind { answered, closed, nothing } kind = Kind::nothing;
  int status = 0;

  bool operator==(const Outcome&) const = default;
  std::string text() const {
    switch (kind) {
      case Kind::answered: return std::to_string(status);
      case Kind::closed: return "closed";
      case Kind::nothing: return "nothing";
    }
    return "";
  }
};

Outcome answeredWith(int status) { return {Outcome::Kind::answered, status}; }
const Outcome heldOpen{Outcome::Kind::nothing, 0};

asio::awaitable<Outcome> awaitAnswer(tcp::socket& socket, std::chrono::milliseconds patience) {
  auto timedOut = std::make_shared<bool>(false);
  asio::steady_timer timer(socket.get_executor(), patience);
  timer.async_wait([&socket, timedOut](boost::system::error_code error) {
    if (error) return;
    *timedOut = true;
    socket.cancel();
  });
  std::string in;
  auto [error, bytes] = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", tuple);
  timer.cancel();
  if (!error && in.size() >= 12) co_return answeredWith(std::atoi(in.c_str() + 9));
  co_return Outcome{*timedOut ? Outcome::Kind::nothing : Outcome::Kind::closed, 0};
}

struct BadRequest {
  std::string name;
  std::string bytes;
  Outcome expected;
  // Then 64 KB chunks until the hub answers or closes: a chunked body that never ends.
  bool endlessChunks = false;
};

std::vector<BadRequest> badRequests(const Hub& hub) {
  const std::string json = "Content-Type: application/json";
  const std::string pastTheLimit(1'048'577, ' ');
  std::string binary(64, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
  std::vector<std::string> manyFields;
  for (int i = 0; i < 2'000; ++i) manyFields.push_back("X-Field-" + std::to_string(i) + ": " + std::string(40, 'v'));
  return {
      {"bad request line", "NOT A REQUEST\r\n\r\n", answeredWith(400)},
      {"binary junk", binary + "\r\n\r\n", answeredWith(400)},
      {"unknown version", "GET /health HTTP/7.1\r\nHost: x\r\n\r\n", answeredWith(400)},
      {"100 KB header field", request("GET", "/health", {"X-Big: " + std::string(100 * 1024, 'x')}), answeredWith(431)},
      {"100 KB of header fields", request("GET", "/health", manyFields), answeredWith(431)},
      {"hook body past its limit", request("POST", "/v1/hooks/claude", {hub.bearer(), json}, pastTheLimit),
       answeredWith(200)},
      {"answer body past its limit", request("POST", "/v1/requests/x/answer", {hub.bearer(), json}, pastTheLimit),
       answeredWith(400)},
      {"MCP body past its limit", request("POST", "/mcp", {hub.bearer(), json}, pastTheLimit), answeredWith(413)},
      {"10 MB body to an unknown route",
       request("POST", "/v1/nowhere", {hub.bearer()}, std::string(10 * 1024 * 1024, 'x')), answeredWith(404)},
      {"100 MB declared without a token",
       "POST /v1/hooks/claude HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + std::string(65536, 'x'),
       answeredWith(401)},
      {"chunked hook body that never ends",
       "POST /v1/hooks/claude HTTP/1.1\r\nHost: x\r\n" + hub.bearer() + "\r\nTransfer-Encoding: chunked\r\n\r\n",
       answeredWith(200), true},
      {"declared body that never arrives",
       "POST /v1/hooks/claude HTTP/1.1\r\nHost: x\r\n" + hub.bearer() + "\r\nContent-Length: 100000\r\n\r\n{\"hook",
       heldOpen},
      {"head that never ends", "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ", heldOpen},
  };
}

void Malformed(benchmark::State& state) {
  constexpr std::size_t clientsEach = 100;
  std::map<std::string, std::map<std::string, std::size_t>> unexpected;  // kind -> outcome -> clients
  std::size_t clients = 0, asExpected = 0;
  std::vector<std::shared_ptr<tcp::socket>> held;
  underLoad(state, {}, [&](asio::io_context& io, const Hub& hub, benchmark::State&) {
    auto kinds = std::make_shared<const std::vector<BadRequest>>(badRequests(hub));
    asio::co_spawn(
        io,
        [&, kinds]() -> asio::awaitable<void> {
          std::size_t done = 0;
          const std::size_t total = kinds->size() * clientsEach;
          co_await connectPaced(
              loopback(hub.port()), total,
              [&, kinds](std::size_t i, tcp::socket connected) {
                const BadRequest& kind = (*kinds)[i % kinds->size()];
                auto socket = std::make_shared<tcp::socket>(std::move(connected));
                auto writer = [socket, &kind]() -> asio::awaitable<void> {
                  auto [error, written] = co_await asio::async_write(*socket, asio::buffer(kind.bytes), tuple);
                  if (error || !kind.endlessChunks) co_return;
                  const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
                  for (;;) {
                    auto [chunkError, sent] = co_await asio::async_write(*socket, asio::buffer(chunk), tuple);
                    if (chunkError) co_return;
                  }
                };
                asio::co_spawn(io, writer, asio::detached);
                asio::co_spawn(
                    io,
                    [&, socket, kinds, &kind = kind]() -> asio::awaitable<void> {
                      const Outcome outcome = co_await awaitAnswer(*socket, 5s);
                      ++clients;
                      if (outcome == kind.expected) {
                        ++asExpected;
                      } else {
                        ++unexpected[kind.name][outcome.text()];
                      }
                      if (outcome.kind == Outcome::Kind::nothing) {
                        held.push_back(socket);  // open until the end, to see that it costs nothing
                      } else {
                        boost::system::error_code ignored;
                        socket->shutdown(tcp::socket::shutdown_send, ignored);
                        socket->close(ignored);
                      }
                      ++done;
                    },
                    asio::detached);
              },
              [&](std::size_t) {
                ++clients;
                ++unexpected["(connect)"]["failed"];
                ++done;
              });
          while (done < total) co_await pause(10ms);
          co_await pause(1s);
          for (auto& socket : held) {
            boost::system::error_code ignored;
            socket->close(ignored);
          }
        },
        asio::detached);
  });
  for (const auto& [kind, outcomes] : unexpected) {
    for (const auto& [outcome, count] : outcomes) std::cerr << kind << ": " << count << " x " << outcome << "\n";
  }
  state.counters["bad_clients"] = static_cast<double>(clients);
  state.counters["as_expected"] = static_cast<double>(asExpected);
  state.counters["held_open"] = static_cast<double>(held.size());
}

// A phone paired in the hub's home folder, saying hello over the sealed listener.
class Phone {
 public:
  explicit Phone(const fs::path& home)
      : pairing_(velmo::PairingStore(home).add("Bench phone", std::chrono::system_clock::now())) {}

  bool hello(std::uint16_t lanPort) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string rid = "bench-" + std::to_string(++calls_);
    const auto box = velmo::Sealed::sealRequest(
        velmo::RemoteRequest(velmo::RemoteOp::hello, std::chrono::duration_cast<std::chrono::seconds>(now).count(), rid),
        pairing_.key);
    try {
      Client client(lanPort);
      if (!client.connected() ||
          !client.send(request("POST", "/p/v1", {"x-velmo-key: " + pairing_.id}, std::string(box.begin(), box.end())))) {
        return false;
      }
      const auto response = client.readResponse();
      if (response.status != 200) return false;
      velmo::Sealed::openResponse(velmo::Sealed::Bytes(response.body.begin(), response.body.end()), pairing_.key, rid);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  velmo::Pairing pairing_;
  int calls_ = 0;
};

// A client that sends a request head a piece at a time, one piece every `every`, or nothing,
// and connects again whenever the hub closes it, until `stop`.
asio::awaitable<void> slowClient(std::uint16_t port, const std::vector<std::string>& pieces,
                                 std::chrono::milliseconds every, bool trickle, const bool& stop,
                                 std::size_t& reconnects) {
  auto executor = co_await asio::this_coro::executor;
  while (!stop) {
    tcp::socket socket(executor);
    auto [error] = co_await socket.async_connect(loopback(port), tuple);
    if (error) {
      co_await pause(50ms);
      continue;
    }
    for (std::size_t at = 0; !stop; at = (at + 1) % pieces.size()) {
      co_await pause(every);
      if (!trickle) {
        socket.non_blocking(true);
        char byte;
        boost::system::error_code readError;
        socket.read_some(asio::buffer(&byte, 1), readError);
        if (readError && readError != asio::error::would_block) break;
        continue;
      }
      auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(pieces[at]), tuple);
      if (writeError) break;
    }
    ++reconnects;
    co_await pause(50ms);
  }
}

void SlowLAN(benchmark::State& state) {
  constexpr std::size_t slowClients = 200;
  constexpr auto attack = 40s;  // past the listener's idle and read timeouts
  HubSettings settings;
  settings.lan = true;
  std::optional<Phone> phone;
  settings.prepare = [&, relay = settings.prepare](const fs::path& home) {
    relay(home);
    phone.emplace(home);
  };
  std::size_t reconnects = 0, phoneTries = 0, phoneOK = 0, phoneBefore = 0, phoneAfter = 0, crawling = 0;
  bool stop = false;
  // The head of a sealed request, a byte at a time.
  std::vector<std::string> bytes;
  for (const char c : std::string("POST /p/v1 HTTP/1.1\r\nHost: x\r\nx-velmo-key: 0123456789abcdef\r\nContent-Length: 100\r\n")) {
    bytes.emplace_back(1, c);
  }
  underLoad(state, settings, [&](asio::io_context& io, const Hub& hub, benchmark::State&) {
    for (int i = 0; i < 5; ++i) phoneBefore += phone->hello(hub.lanPort()) ? 1 : 0;
    for (std::size_t i = 0; i < slowClients; ++i) {
      ++crawling;
      asio::co_spawn(
          io,
          [&, trickle = i % 2 == 0]() -> asio::awaitable<void> {
            co_await slowClient(hub.lanPort(), bytes, 500ms, trickle, stop, reconnects);
            --crawling;
          },
          asio::detached);
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          // The phone says hello every 250 ms from a thread of its own while the clients crawl,
          // from the moment they have taken their places.
          std::atomic<bool> done{false};
          std::thread prober([&] {
            std::this_thread::sleep_for(2s);
            while (!done) {
              ++phoneTries;
              phoneOK += phone->hello(hub.lanPort()) ? 1 : 0;
              std::this_thread::sleep_for(250ms);
            }
          });
          co_await pause(std::chrono::duration_cast<std::chrono::milliseconds>(attack));
          done = true;
          prober.join();
          stop = true;
          while (crawling > 0) co_await pause(10ms);
          for (int i = 0; i < 5; ++i) phoneAfter += phone->hello(hub.lanPort()) ? 1 : 0;
        },
        asio::detached);
  });
  state.counters["slow_clients"] = slowClients;
  state.counters["slow_reconnects"] = static_cast<double>(reconnects);
  state.counters["phone_hello_ok_before"] = static_cast<double>(phoneBefore);
  state.counters["phone_hello_tries_during"] = static_cast<double>(phoneTries);
  state.counters["phone_hello_ok_during"] = static_cast<double>(phoneOK);
  state.counters["phone_hello_ok_after"] = static_cast<double>(phoneAfter);
}

// MARK: Slow clients on the loopback listener

void SlowLocal(benchmark::State& state) {
  constexpr auto attack = 40s;  // past the listener's head limit
  // Past the hub's connection cap (16,384 where descriptors allow), within this process's own.
  std::size_t slowClients = 18'000;
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < slowClients + 512) {
    slowClients = limit.rlim_cur > 1'024 ? limit.rlim_cur - 512 : 512;
  }
  // A head that never ends, a header line at a time.
  std::vector<std::string> lines{"GET /health HTTP/1.1\r\n"};
  for (int i = 0; i < 100; ++i) lines.push_back("X-Slow-" + std::to_string(i) + ": still here\r\n");
  std::size_t reconnects = 0, crawling = 0;
  bool stop = false, mapped = false, refused = false;
  std::vector<Call> waiting(1);
  std::vector<std::string> hook;
  std::size_t finished = 0;
  underLoad(state, {}, [&](asio::io_context& io, const Hub& hub, benchmark::State& state) {
    if (!servesRequestRoutes(hub, state)) return;
    hook = {hookRequest(hub, "claude", "slow-0", 600s)};
    asio::co_spawn(io, startCalls(loopback(hub.port()), hook, waiting, finished), asio::detached);
    for (std::size_t i = 0; i < slowClients; ++i) {
      ++crawling;
      asio::co_spawn(
          io,
          [&, i]() -> asio::awaitable<void> {
            co_await pause(std::chrono::milliseconds(i / 10));  // 10 new clients a millisecond
            co_await slowClient(hub.port(), lines, 5s, i % 2 == 0, stop, reconnects);
            --crawling;
          },
          asio::detached);
    }
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await pause(std::chrono::duration_cast<std::chrono::milliseconds>(attack));
          co_await answerCalls(loopback(hub.port()), hub, waiting, finished, mapped, refused);
          stop = true;
          while (crawling > 0 || finished < waiting.size()) co_await pause(10ms);
        },
        asio::detached);
  });
  state.counters["slow_clients"] = static_cast<double>(slowClients);
  state.counters["slow_reconnects"] = static_cast<double>(reconnects);
  state.counters["hook_answered_after_attack"] =
      waiting[0].released && waiting[0].reply.find(R"("behavior":"allow")") != std::string::npos ? 1 : 0;
}

BENCHMARK(Hooks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Streams)->ArgName("hooks")->Arg(2000)->Arg(8000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Malformed)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SlowLAN)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SlowLocal)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
