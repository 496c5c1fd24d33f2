#pragma once
// The loopback router on a real listener in this process, with its request store on a manual
// clock, so that tests can look into the store and move time.

#include "hub/HubRouter.h"
#include "Platform/HTTP/Server.h"
#include "Platform/Time/ManualClock.h"
#include "Platform/Presence/PresenceSource.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Messaging/ImageInbox.h"
#include "VelmoCore/Messaging/MessageSender.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "tests/Platform/HTTPTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/FakeHermesGateway.h"
#include "tests/Support/TemporaryHome.h"

#include <boost/asio/executor_work_guard.hpp>

#include <future>
#include <thread>

namespace velmo::testing {

using HTTP::testing::Client;
using HTTP::testing::ParsedResponse;
using HTTP::testing::patience;

class FixedPresence final : public PresenceSource {
 public:
  std::optional<double> idleSeconds() const override { return 1000; }
  bool screenUnavailable() const override { return false; }
};

class InProcessHub {
 public:
  explicit InProcessHub(RelaySettings relay = RelaySettings::always())
      : store_(std::in_place, io_.get_executor(), clock_, 500, 500),
        // The conversations file is written on the loop, so a test sees each write as it settles.
        conversations_(std::in_place, io_.get_executor(), clock_, home_.home() / ConversationStore::fileName,
                       ConversationStore::defaultWriteInterval, io_.get_executor()),
        sender_(std::in_place, *conversations_, [this] { return MessagingSettings::load(home_.home()); }, &hermes_,
                ImageInbox(home_.home(), [this] { return clock_.date(); }), &phone_, clock_),
        server_(io_, {}, makeRouter(RouterServices{
                             .store = *store_,
                             .token = token,
                             .pairings = PairingStore(home_.home()),
                             .macName = [] { return std::string("Desk"); },
                             .presence = phonePresence_,
                             .presenceSource = presence_,
                             .phoneActivity = phone_,
                             .home = [this] { return home_.home(); },
                             .clock = clock_,
                             .conversations = {.store = *conversations_,
                                               .sender = *sender_,
                                               .messaging = [this] { return MessagingSettings::load(home_.home()); }},
                         })) {
    relay.save(home_.home());
    port_ = server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }

  static constexpr const char* token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& home() const { return home_.home(); }

  // Runs `work` on the hub's loop and waits for it.
  template <typename Work>
  auto run(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
  }
  template <typename Work>
  auto withStore(Work work) {
    return run([&] { return work(*store_); });
  }
  template <typename Work>
  auto withConversations(Work work) {
    return run([&] { return work(*conversations_); });
  }
  template <typename Work>
  auto withHermes(Work work) {
    return run([&] { return work(hermes_); });
  }
  void advance(Clock::duration span) {
    run([&] { clock_.advance(span); });
  }

  // The store goes on the loop once every connection is gone, which ends the waits it holds
  // (test cards expire by themselves), so that the loop runs out of work.
  ~InProcessHub() {
    run([this] { server_.cut(); });
    eventually([this] { return run([this] { return server_.connectionCount(); }) == 0; }, patience);
    run([this] {
      store_.reset();
      sender_.reset();
      conversations_.reset();
      work_.reset();
    });
    thread_.join();
  }

  // The pending requests once there are `count` of them; fails the test after the patience.
  std::vector<VelmoRequest> pending(std::size_t count = 1) {
    std::vector<VelmoRequest> list;
    eventually(
        [&] {
          list = withStore([](RequestStore& s) { return s.list(VelmoRequest::State::pending); });
          return list.size() >= count;
        },
        patience);
    return list;
  }

  // A request with the token that has been sent and whose answer is read later.
  std::unique_ptr<Client> send(const std::string& method, const std::string& target, const std::string& body = "") {
    auto client = std::make_unique<Client>(port_);
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n";
    if (method != "GET" || !body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client->send(head + "\r\n" + body);
    return client;
  }
  ParsedResponse call(const std::string& method, const std::string& target, const std::string& body = "") {
    return send(method, target, body)->readResponse();
  }
  std::unique_ptr<Client> postHook(const std::string& agent, const std::string& body, const std::string& query = "") {
    return send("POST", "/v1/hooks/" + agent + query, body);
  }

  template <typename Work>
  auto withPhonePresence(Work work) {
    return run([&] { return work(phonePresence_); });
  }
  // Timers waiting on the hub's clock: every waiting call and stream task holds one.
  std::size_t waitingTimers() {
    return run([&] { return clock_.waiting(); });
  }

 private:
  TemporaryHome home_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  ManualClock clock_;
  std::optional<RequestStore> store_;
  std::optional<ConversationStore> conversations_;
  FakeHermesGateway hermes_;
  std::optional<MessageSender> sender_;
  FixedPresence presence_;
  PhoneActivity phone_;
  PhonePresence phonePresence_;
  HTTP::Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace velmo::testing
