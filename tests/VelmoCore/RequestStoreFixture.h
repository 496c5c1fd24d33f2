/*
 * Gives store tests a fresh request store whose time and coroutines move only when the test says
 * so. The helpers create requests, start waits and read the event log through the same store
 * member, so a test that replaces the store keeps using them unchanged. Work that becomes ready
 * runs when the loop is settled, which advance() does after it moves the clock.
 */
#pragma once
// A request store on a hand-turned loop and a manual clock, with short ways to make requests.

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "tests/Support/AsyncTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmo::testing {

using namespace std::chrono_literals;

class RequestStoreTest : public ::testing::Test {
 protected:
  // The clock and loop come before the store because makeStore uses both in the store's
  // initializer, and because members are destroyed in reverse, so the store goes first.
  ManualClock clock;
  Loop loop;
  std::unique_ptr<RequestStore> store = makeStore(500, 500);

  std::unique_ptr<RequestStore> makeStore(std::int64_t maxRetained, std::int64_t maxEvents, std::int64_t seqBase = 0,
                                          RequestStore::IDMaker makeID = &VelmoRequest::makeID) {
    return std::make_unique<RequestStore>(loop.executor(), clock, maxRetained, maxEvents, seqBase,
                                          std::move(makeID));
  }

  // The ttl sets expiresAt but starts no timer, so passing it does not by itself end a wait.
  VelmoRequest permission(std::string session = "s1", std::string title = "Bash", std::string detail = "ls",
                          RequestStore::duration ttl = 120s) {
    return store->create("claude",
                         HookPayload{.session = std::move(session),
                                     .cwd = "/work",
                                     .title = title,
                                     .detail = detail,
                                     .kind = VelmoRequest::Kind::permission},
                         ttl);
  }
  VelmoRequest question(std::string session = "s1") {
    return store->create("claude",
                         HookPayload{.session = std::move(session),
                                     .title = "Which?",
                                     .detail = "",
                                     .kind = VelmoRequest::Kind::question,
                                     .options = {"a", "b"}},
                         120s);
  }

  // Everything the log holds after the cursor, without waiting.
  std::vector<RequestStore::SequencedEvent> eventsAfter(std::int64_t cursor) {
    // A wait of zero completes without suspending, so the result can be read straight away.
    return loop.start(store->eventsAfter(cursor, 0s)).value().events;
  }
  std::vector<RequestEvent::Kind> eventKindsAfter(std::int64_t cursor) {
    std::vector<RequestEvent::Kind> kinds;
    for (const auto& e : eventsAfter(cursor)) kinds.push_back(e.event.kind());
    return kinds;
  }

  // The default of 300s outlasts the 120s ttl of the requests made above, so the wait's own
  // timeout does not get in first.
  Spawned<std::optional<VelmoAnswer>> wait(const std::string& id, RequestStore::duration timeout = 300s) {
    return loop.start(store->waitForAnswer(id, timeout));
  }

  void advance(Clock::duration span) {
    clock.advance(span);
    // Lets coroutines whose timers just elapsed run to their next suspension before the test
    // checks them.
    loop.settle();
  }
};

inline VelmoAnswer decision(VelmoAnswer::Decision d) { return VelmoAnswer{d, std::nullopt, std::nullopt, std::nullopt}; }

}  // namespace velmo::testing
