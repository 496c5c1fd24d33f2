#pragma once
// The hub of a model that must never reach one (previews, fixtures): every call that would talk
// to a hub throws NoHub::Absent; the event source's optional calls answer with nothing.

#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoBridgeCore/Hub/HubEventSource.h"

#include <exception>

namespace velmo {

class NoHub final : public HubEventSource, public HubAnswerer, public HubTestSender {
 public:
  struct Absent : std::exception {
    const char* what() const noexcept override { return "no hub"; }
  };

  boost::asio::awaitable<SSEItemStream> connect() override;
  boost::asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override;
  boost::asio::awaitable<std::vector<VelmoRequest>> allRequests() override;
  boost::asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer answer) override;
  boost::asio::awaitable<VelmoRequest> sendTest(std::string keyID) override;
};

}  // namespace velmo
