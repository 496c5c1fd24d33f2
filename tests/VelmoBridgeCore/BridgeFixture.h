#pragma once
// A bridge over a scripted hub and an in-memory store on the test's own loop, with its log
// lines, reconnect waits and reply timer in the test's hands.

#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Store/InMemoryAlertStore.h"
#include "Platform/Time/ManualClock.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo::testing {

inline SSEItem requestEvent(const std::string& type, const VelmoRequest& request) {
  return SSEItem::event(type, VelmoJSON::encode(nlohmann::json{{"type", type}, {"request", request.toJSON()}}));
}

struct BridgeFixture : ::testing::Test {
  // Outlives the loop, whose pending frames may still hold timers on it.
  ManualClock clock;
  Loop loop;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>(loop.executor());
  std::shared_ptr<InMemoryAlertStore> store = std::make_shared<InMemoryAlertStore>();
  // The paired phones' keys, and how often the bridge asked for them.
  std::vector<SealingKey> keys;
  int keyReads = 0;
  std::vector<std::string> lines;
  std::vector<Clock::duration> waits;
  // Reconnect waits that pass at once, this many times; the next one fails, which ends run().
  int waitsThatPass = 0;
  std::optional<double> idle;
  bool withReplies = true;
  std::optional<AlertBridge> bridge;

  AlertBridge::Setup setup() {
    AlertBridge::Setup s;
    s.source = source;
    s.store = store;
    s.macID = "0123abcd";
    s.keys = [this] {
      ++keyReads;
      return keys;
    };
    if (withReplies) {
      s.replies = std::make_shared<EmptyReplies>();
      s.answerer = std::make_shared<RecordingAnswerer>();
    }
    s.idleSeconds = [this] { return idle; };
    s.sleep = [this](Clock::duration span) -> boost::asio::awaitable<bool> {
      waits.push_back(span);
      co_return waitsThatPass-- > 0;
    };
    s.replySleep = clockSleep(clock);
    s.now = [this] { return clock.date(); };
    s.flushSleep = clockSleep(clock);
    s.publishesConversations = [] { return true; };
    s.log = [this](const std::string& line) { lines.push_back(line); };
    return s;
  }

  Spawned<void> start() {
    bridge.emplace(loop.executor(), setup());
    return loop.start(bridge->run());
  }

  // Moves the clock on in reply-timer periods.
  void advance(Clock::duration span) {
    for (Clock::duration passed{}; passed < span; passed += AlertBridge::tickPeriod) {
      clock.advance(AlertBridge::tickPeriod);
      loop.settle();
    }
  }
};

}  // namespace velmo::testing
