#pragma once
// A bridge that mirrors conversations and start capabilities into the in-memory store, driven
// by hand. Without a reply store there are no ticks, so passes run only after an item of the
// hub's stream or a scheduled flush.

#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationEvent.h"
#include "tests/VelmoBridgeCore/BridgeFixture.h"
#include "tests/VelmoShared/SealingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velmo::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view mirrorMac = "0123abcd";

// A conversation of `agent` whose messages alternate from the first role given, all at `at`;
// updated at `at` too.
inline Conversation chat(const std::string& sessionID, Date at, std::vector<ConversationMessage::Role> roles,
                         std::optional<SessionActivity> activity = std::nullopt, std::string agent = "claude") {
  std::vector<ConversationMessage> messages;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    messages.emplace_back("m" + std::to_string(i), agent, sessionID, roles[i], "text " + std::to_string(i), at);
  }
  return Conversation(agent, sessionID, "Fix the build", "/home/me/app", at, std::move(messages), true, activity);
}

inline Conversation answered(const std::string& sessionID, Date at) {
  return chat(sessionID, at, {ConversationMessage::Role::user, ConversationMessage::Role::assistant},
              SessionActivity{SessionActivity::State::done, at});
}

inline std::string messageName(const std::string& sessionID, const std::string& agent = "claude") {
  return *MessageSchema::recordName(mirrorMac, agent, sessionID);
}
inline std::string statusName(const std::string& sessionID, const std::string& agent = "claude") {
  return *StatusSchema::recordName(mirrorMac, agent, sessionID);
}
inline std::string snapshotName(const std::string& sessionID, const std::string& agent = "claude") {
  return *SnapshotSchema::recordName(mirrorMac, agent, sessionID);
}

// The test's in-memory store, where a save or delete of a chosen name fails once before it is
// tried.
class FailingOnce final : public AlertStore {
 public:
  FailingOnce(const std::shared_ptr<InMemoryAlertStore>& store, std::set<std::string>& failing)
      : store_(store), failing_(failing) {}

  boost::asio::awaitable<void> save(AlertRecord record) override {
    if (failing_.erase(record.name())) throw InMemoryAlertStore::Failure();
    co_await store_->save(std::move(record));
  }
  boost::asio::awaitable<void> deleteRecord(std::string name) override {
    if (failing_.erase(name)) throw InMemoryAlertStore::Failure();
    co_await store_->deleteRecord(std::move(name));
  }
  boost::asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override { return store_->listAlerts(); }
  boost::asio::awaitable<std::map<std::string, Date>> listedDates() override { return store_->listedDates(); }

 private:
  const std::shared_ptr<InMemoryAlertStore>& store_;
  std::set<std::string>& failing_;
};

// The bridge of BridgeFixture, away from the Mac with one phone paired, its timing as the test
// sets it on the fixture's manual clock, and no reply reading.
struct MirrorTest : BridgeFixture {
  MirrorTest() {
    withReplies = false;
    idle = 600;
    keys = {test::sealingKey(1)};
  }

  // Names whose next save or delete fails.
  std::set<std::string> failingOnce;
  bool publishes = true;
  Clock::duration statusInterval = AlertBridge::defaultStatusInterval;
  Clock::duration snapshotQuiet = AlertBridge::defaultSnapshotQuiet;
  Clock::duration snapshotMaxDelay = AlertBridge::defaultSnapshotMaxDelay;
  Clock::duration capsCheckInterval = 10s;
  Clock::duration capsQuiet = 3s;
  // Every wait a scheduled flush started with.
  std::vector<Clock::duration> flushWaits;
  AlertBridge::Sleep clockWait = clockSleep(clock);
  std::optional<Spawned<void>> running;

  AlertBridge::Setup mirrorSetup() {
    AlertBridge::Setup s = setup();
    s.store = std::make_shared<FailingOnce>(store, failingOnce);
    s.statusInterval = statusInterval;
    s.flushSleep = [this](Clock::duration span) -> boost::asio::awaitable<bool> {
      flushWaits.push_back(span);
      const bool waited = co_await clockWait(span);
      co_return waited;
    };
    s.snapshotQuiet = snapshotQuiet;
    s.snapshotMaxDelay = snapshotMaxDelay;
    s.publishesConversations = [this] { return publishes; };
    s.startCapsCheckInterval = capsCheckInterval;
    s.startCapsQuiet = capsQuiet;
    s.startCapsHeartbeat = 3600;
    s.clock = &clock;
    return s;
  }

  // Connects to a hub that lists these conversations (none: it gives no list), and runs the
  // connection's pass.
  void connect(std::optional<std::vector<Conversation>> listed = std::vector<Conversation>{}) {
    source->script.push_back({.pending = {}, .all = std::vector<VelmoRequest>{}, .conversations = std::move(listed)});
    bridge.emplace(loop.executor(), mirrorSetup());
    running.emplace(loop.start(bridge->run()));
  }
  // The hub announces a change; the bridge takes it in and runs a pass.
  void changed(const Conversation& conversation) {
    source->feed->yield(SSEItem::event(std::string(ConversationEvent::name),
                                       VelmoJSON::encode(ConversationEvent(conversation).toJSON())));
    loop.settle();
  }
  // An item that decodes to nothing, for one more pass.
  void pass() {
    source->feed->yield(SSEItem::comment("ping"));
    loop.settle();
  }
  void elapse(Clock::duration span) {
    clock.advance(span);
    loop.settle();
  }

  // The names of the store calls "save <name>" whose name begins with `prefix`, in order.
  std::vector<std::string> saves(std::string_view prefix) const { return called("save ", prefix); }
  std::vector<std::string> deletes(std::string_view prefix) const { return called("delete ", prefix); }
  std::vector<std::string> called(std::string_view verb, std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : store->calls()) {
      if (call.starts_with(verb) && std::string_view(call).substr(verb.size()).starts_with(prefix)) {
        out.push_back(call.substr(verb.size()));
      }
    }
    return out;
  }

  void TearDown() override {
    if (running) running->cancel();
    loop.settle();
  }
};

}  // namespace velmo::testing
