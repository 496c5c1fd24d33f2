#pragma once
// Fakes of the hub services the sealed LAN operations reach, and a phone that seals its requests
// and opens the answers with the project's own sealing code.

#include "Platform/Time/Timer.h"
#include "VelmoCore/Remote/LiveTokenSink.h"
#include "VelmoCore/Remote/RemoteServices.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace velmo::testing {

// A conversation store in memory whose waits run on the test's clock.
class FakeConversations final : public RemoteServices::Conversations {
 public:
  FakeConversations(boost::asio::any_io_executor executor, Clock& clock) : executor_(std::move(executor)), clock_(clock) {}

  std::vector<Conversation> conversations;  // newest first, as list() gives them
  std::vector<std::string> calls;           // "list", "get", "forget", "markRead", in order
  std::optional<Date> readMark;
  bool changesWhenListed = false;  // as a list that prunes something

  // A change by another part of the hub: the version goes up and waits end.
  void change() {
    ++version_;
    for (Timer* timer : waiters_) timer->cancel();
  }
  std::size_t waiting() const { return waiters_.size(); }

  std::int64_t version() const override { return version_; }
  boost::asio::awaitable<std::optional<Conversation>> get(std::string agent, std::string sessionID) override {
    calls.push_back("get");
    for (const auto& c : conversations) {
      if (c.agent() == agent && c.sessionID() == sessionID) co_return c;
    }
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::vector<Conversation>> list() override {
    calls.push_back("list");
    if (changesWhenListed) change();
    co_return conversations;
  }
  boost::asio::awaitable<bool> forget(std::string agent, std::string sessionID) override {
    calls.push_back("forget");
    const auto before = conversations.size();
    std::erase_if(conversations, [&](const Conversation& c) { return c.agent() == agent && c.sessionID() == sessionID; });
    co_return conversations.size() != before;
  }
  boost::asio::awaitable<std::optional<Date>> markRead(std::string, std::string, Date upTo) override {
    calls.push_back("markRead");
    readMark = upTo;
    co_return readMark;
  }
  boost::asio::awaitable<void> waitForChange(std::int64_t after, Clock::duration timeout) override {
    if (version_ > after) co_return;
    Timer timer(executor_, clock_);
    waiters_.push_back(&timer);
    co_await timer.waitFor(timeout);
    std::erase(waiters_, &timer);
  }

 private:
  boost::asio::any_io_executor executor_;
  Clock& clock_;
  std::int64_t version_ = 0;
  std::vector<Timer*> waiters_;
};

class FakeSender final : public RemoteServices::Sender {
 public:
  struct Call {
    std::string agent, sessionID, text;
    std::vector<std::vector<std::uint8_t>> images;
    std::optional<std::string> clientID;
  };
  Outcome outcome = SendStatus::queued;
  std::vector<Call> calls;

  boost::asio::awaitable<Outcome> send(std::string agent, std::string sessionID, std::string text,
                                       std::vector<std::vector<std::uint8_t>> images,
                                       std::optional<std::string> clientID) override {
    calls.push_back({std::move(agent), std::move(sessionID), std::move(text), std::move(images), std::move(clientID)});
    co_return outcome;
  }
};

class FakeTitles final : public RemoteServices::Titles {
 public:
  explicit FakeTitles(std::vector<std::string>& log) : log_(log) {}
  boost::asio::awaitable<void> refresh() override {
    log_.push_back("refresh");
    co_return;
  }

 private:
  std::vector<std::string>& log_;
};

class FakeSink final : public LiveTokenSink {
 public:
  std::vector<std::pair<std::string, LiveTokens>> accepted;
  boost::asio::awaitable<RemoteLiveTokensAck> accept(std::string keyID, LiveTokens tokens) override {
    accepted.emplace_back(std::move(keyID), std::move(tokens));
    co_return RemoteLiveTokensAck{true, false};
  }
};

// One paired phone.
struct Phone {
  std::vector<std::uint8_t> key = PairingLink::generateKey();
  std::string keyID = PairingLink::keyID(key);

  Sealed::Bytes seal(const RemoteRequest& request) const { return Sealed::sealRequest(request, key); }

  // The response envelope of a sealed answer to the request with this rid.
  nlohmann::json open(const Sealed::Bytes& box, const std::string& rid) const {
    const Sealed::Bytes plain = Sealed::openResponse(box, key, rid);
    return VelmoJSON::parse(std::string(plain.begin(), plain.end()));
  }
};

// The "error" of a failed response, or "ok" for a success.
inline std::string outcomeOf(const nlohmann::json& response) {
  if (response.value("ok", false)) return "ok";
  return response.value("error", std::string("<no error>"));
}

}  // namespace velmo::testing
