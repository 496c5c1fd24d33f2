#pragma once
// A conversation store on a hand-turned loop and a manual clock. A store with a file writes it
// through a home writer on the same loop, so each write has happened once the loop has settled.

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Actors/HomeWriter.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velmo::testing {

using namespace std::chrono_literals;

class ConversationStoreTest : public ::testing::Test {
 protected:
  using Role = ConversationMessage::Role;
  using State = DeliveryStatus::State;
  using Activity = SessionActivity::State;

  ManualClock clock;
  Loop loop;
  HomeWriter writer{loop.executor(), loop.executor()};
  TemporaryHome home;
  std::unique_ptr<ConversationStore> store = std::make_unique<ConversationStore>(loop.executor(), clock);

  std::filesystem::path file() const { return home.home() / ConversationStore::fileName; }
  // Replaces the store by one kept in file(), loaded now.
  ConversationStore& withFile() {
    store.reset();
    store = std::make_unique<ConversationStore>(loop.executor(), clock, file(), ConversationStore::defaultWriteInterval,
                                                writer);
    return *store;
  }

  std::optional<ConversationMessage> reply(std::string_view text, std::string_view session = "s1",
                                           std::string_view agent = "claude") {
    return store->record({.agent = agent, .sessionID = session, .role = Role::assistant, .text = text});
  }
  // A prompt as an agent's hook reports it.
  std::optional<ConversationMessage> prompt(std::string_view text, std::string_view session = "s1") {
    return store->record({.agent = "claude", .sessionID = session, .role = Role::user, .text = text});
  }
  // A message typed on the phone.
  std::optional<ConversationMessage> phone(std::string_view text, State state = State::received,
                                           std::string_view session = "s1") {
    return store->record({
        .agent = "claude",
        .sessionID = session,
        .role = Role::user,
        .text = text,
        .clientID = "c-1",
        .delivery = state,
    });
  }
  Conversation stored(std::string_view session = "s1", std::string_view agent = "claude") {
    const std::optional<Conversation> found = store->get(agent, session);
    if (!found) throw std::logic_error("no such conversation");
    return *found;
  }

  // The elements waiting in a stream, without waiting for more.
  template <typename T>
  std::vector<T> waiting(ChangeStream<T>& stream) {
    std::vector<T> out;
    for (;;) {
      auto next = loop.start(stream.next());
      if (!next.done()) {
        next.cancel();
        loop.settle();
        return out;
      }
      if (!next.value()) return out;
      out.push_back(*next.value());
    }
  }

  void advance(Clock::duration span) {
    clock.advance(span);
    loop.settle();
  }
};

}  // namespace velmo::testing
