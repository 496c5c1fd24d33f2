#pragma once
// A Hermes gateway in memory: it answers each prompt with `status`, or fails, and can hold
// prompts until the test releases them.

#include "VelmoCore/Messaging/HermesGatewayClient.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmo::testing {

class FakeHermesGateway final : public HermesGatewayClient {
 public:
  std::string status = "queued";
  bool fails = false;
  // Session id and text of every prompt, in order.
  std::vector<std::pair<std::string, std::string>> submitted;

  // Prompts from now on wait until release().
  void hold(const boost::asio::any_io_executor& executor) {
    gate_.emplace(executor, boost::asio::steady_timer::time_point::max());
  }
  void release() {
    if (gate_) gate_->cancel();
  }

  boost::asio::awaitable<std::vector<HermesSessionInfo>> listSessions(std::int64_t) override {
    co_return std::vector<HermesSessionInfo>{};
  }
  boost::asio::awaitable<std::string> submit(std::string sessionID, std::string text) override {
    submitted.emplace_back(std::move(sessionID), std::move(text));
    if (gate_) co_await gate_->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (fails) throw std::runtime_error("the gateway is gone");
    co_return status;
  }

 private:
  std::optional<boost::asio::steady_timer> gate_;
};

}  // namespace velmo::testing
