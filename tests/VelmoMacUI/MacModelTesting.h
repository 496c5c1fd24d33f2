/*
 * Runs a real MacModel on fakes that the test steers. A test queues connections in the hub's
 * script; when the model starts, connect() takes the next one, keeps the writing end of its stream
 * in `feed`, and pendingRequests() serves that connection's list. Later events go in through
 * `feed` and reach the model when the loop is turned. Time stands still until the test advances
 * the clock, and work that becomes due then also waits for a turn of the loop, so moving the clock
 * is followed by settling.
 */
#pragma once
// The app's model over a scripted hub on one loop that the test turns, and a manual clock.

#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Presence/PresenceSource.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/Time/Timer.h"
#include "Platform/URLSession/URLError.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TemporaryHome.h"

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

namespace velmo::testing {

using namespace std::chrono_literals;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;

inline Date at(std::int64_t seconds) { return Date(std::chrono::seconds(1'735'689'000 + seconds)); }

inline VelmoRequest request(std::string id, Kind kind = Kind::permission, std::int64_t created = 0,
                     State state = State::pending) {
  return sampleRequest({.id = std::move(id), .kind = kind, .detail = "ls", .createdAt = at(created), .state = state});
}

// The type goes in twice, as the event's name and inside the JSON body beside the request.
inline SSEItem frame(std::string_view type, const VelmoRequest& request) {
  const nlohmann::json data = {{"type", type}, {"request", request.toJSON()}};
  return SSEItem::event(std::string(type), VelmoJSON::encode(data));
}

// A hub the test scripts one connection at a time; connections past the script are refused.
class ScriptedHub final : public HubEventSource {
 public:
  // The defaults make `{}` a connection that is up with an empty list, while `{.up = false}` is
  // refused with curl 7.
  struct Connection {
    bool up = true;
    std::vector<VelmoRequest> pending{};
    Clock::duration loadTime{};  // how long the list takes to come
    std::exception_ptr failure{};  // what a connection that is not up throws; curl 7 unless given
  };

  ScriptedHub(boost::asio::any_io_executor executor, ManualClock& clock) : executor_(std::move(executor)), clock_(clock) {}

  std::deque<Connection> script;
  std::vector<Clock::duration> attempts;  // since the clock's start
  // Unset until a connection is up, and replaced by the next one that is. It is not cleared when a
  // stream ends.
  std::optional<SSEItemStream::Continuation> feed;

  boost::asio::awaitable<SSEItemStream> connect() override {
    attempts.push_back(clock_.now() - start_);
    // Set to refused first, so an empty script fails the same way as a scripted refusal without a
    // cause.
    current_ = Connection{.up = false};
    if (!script.empty()) {
      current_ = std::move(script.front());
      script.pop_front();
    }
    if (!current_.up) {
      if (current_.failure) std::rethrow_exception(current_.failure);
      throw URLError(7);
    }
    auto [stream, continuation] = SSEItemStream::make(executor_, clock_);
    feed = continuation;
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    co_return std::move(stream);
  }
  boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override {
    // With no load time the timer is skipped, and turning the loop brings the list without moving
    // the clock.
    if (current_.loadTime > Clock::duration::zero()) {
      Timer timer(executor_, clock_);
      co_await timer.waitFor(current_.loadTime);
    }
    co_return current_.pending;
  }

 private:
  boost::asio::any_io_executor executor_;
  ManualClock& clock_;
  Clock::time_point start_ = clock_.now();
  Connection current_;
};

struct CountingChime final : MacChime {
  void ring() override { ++rings; }
  int rings = 0;
};

struct FakePresence final : PresenceSource {
  std::optional<double> idle;
  bool locked = false;
  mutable std::vector<std::string> asked;

  std::optional<double> idleSeconds() const override {
    asked.push_back("idle");
    return idle;
  }
  bool screenUnavailable() const override {
    asked.push_back("screen");
    return locked;
  }
};

class MacModelTest : public ::testing::Test {
 protected:
  void SetUp() override { makeModel(); }
  // The loop's last steps run before the clock and the hub go.
  void TearDown() override {
    model.reset();
    loop.settle();
  }

  // `adjust` may give the model its answerer, tester and presence reader.
  void makeModel(std::string_view defaults = "{}", const MacModel::Adjust& adjust = {}) {
    model.reset();
    MacModel::Dependencies dependencies{
        .source = hub,
        .environment = {.velmoHome = temporary / "velmo", .userHome = temporary / "user", .lanPort = 4751},
        .macName = "Desk",
        .version = "1.4",
        .clock = &clock,
        .defaults = UserDefaults::inMemory(defaults),
        .chime = chime,
        .presence = presence,
    };
    dependencies.log = [this](const std::string& line) { logged.push_back(line); };
    if (adjust) adjust(dependencies);
    model = std::make_unique<MacModel>(std::move(dependencies), executors());
  }
  MacModel::Executors executors() {
    // Tasks are posted, not run in place, so they take effect when the loop is next turned.
    return MacModel::Executors{&loop.io, [this](MacModel::Task task) { boost::asio::post(loop.io, std::move(task)); }};
  }

  // Moves the clock in steps of 10 ms, turning the loop after each.
  void run(Clock::duration span) {
    // Small steps let a wait that starts inside the span begin at the right time. With retries due
    // after 0.1 s and then 0.25 s, one jump of 1 s would start the second wait at 1 s and not at
    // 0.1 s.
    for (Clock::duration passed{}; passed < span; passed += 10ms) {
      clock.advance(10ms);
      loop.settle();
    }
  }
  void startOnline(std::vector<VelmoRequest> listed = {}) {
    hub->script.push_back({.pending = std::move(listed)});
    model->start();
    loop.settle();
    ASSERT_EQ(model->hub(), HubStatus::online);
  }
  void send(std::string_view type, const VelmoRequest& request) {
    hub->feed->yield(frame(type, request));
    loop.settle();
  }
  std::vector<std::string> pendingIDs() const {
    std::vector<std::string> out;
    for (const VelmoRequest& r : model->pending()) out.push_back(r.id);
    return out;
  }

  // The order of these members matters: the hub is built from the loop and the clock, and
  // destruction runs in reverse, so the model goes before them.
  TemporaryHome temporary;
  Loop loop;
  ManualClock clock;
  std::shared_ptr<ScriptedHub> hub = std::make_shared<ScriptedHub>(loop.executor(), clock);
  std::shared_ptr<CountingChime> chime = std::make_shared<CountingChime>();
  std::shared_ptr<FakePresence> presence = std::make_shared<FakePresence>();
  std::unique_ptr<MacModel> model;
  std::vector<std::string> logged;  // the model's log lines
};

}  // namespace velmo::testing
