#pragma once
// The phone's side of the sealed LAN link: one client per pairing, which seals each operation for
// the hub's gate, tries the hub's host and addresses in turn (starting with the one that answered
// last) and races them for hello, then opens and reads the reply. None of the programs here uses
// it; it is the library a phone app embeds, and it alone links the HTTP client.
//
// An actor on one executor (a single-threaded io_context): create it, call it and destroy it
// there, and keep it alive while its operations run. Operations may overlap. A cancelled caller
// gets Asio's operation_aborted, never a ClientError.

#include "Platform/Time/Clock.h"
#include "Platform/URLSession/URLRequest.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Conversations/SendStatus.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Start/StartRequest.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class VelmoRemoteClient {
 public:
  static constexpr std::string_view path = "/p/v1";
  static constexpr std::string_view keyHeader = "X-Velmo-Key";
  // The longest poll wait asked of the hub, which grants no more.
  static constexpr std::int64_t maxPollWaitSeconds = 25;
  // The largest sealed request the hub takes at all; a larger one is not sent.
  static constexpr std::size_t maxSealedBytes = 9'437'184;
  // A request fails after this much silence from the hub, plus the operation's extra time.
  static constexpr std::chrono::seconds silenceLimit{5};
  // Between the starts of hello's attempts on the next address.
  static constexpr std::chrono::milliseconds stagger{300};

  struct ClientError : std::runtime_error {
    enum class Kind {
      remote,       // the hub refused the operation with `code` (or "too_large": not sent)
      unreachable,  // no host replied
      rejected,     // a host replied, but not with a reply for this request that can be read
    };

    static ClientError remote(std::string code);
    static ClientError unreachable();
    static ClientError rejected();

    bool operator==(const ClientError& other) const noexcept { return kind == other.kind && code == other.code; }

    Kind kind;
    std::string code;  // remote only

   private:
    ClientError(Kind kind, std::string code);
  };

  // One HTTP exchange: the response (any status), or an exception when no HTTP response came.
  // Called for several requests at once; must end at once, throwing, when its caller is cancelled.
  using Transport = std::function<boost::asio::awaitable<URLResponse>(URLRequest)>;

  // Over a URL session of its own, with the system clock.
  VelmoRemoteClient(const boost::asio::any_io_executor& executor, PairingLink link);
  // `clock` stamps requests (its date) and times the race (its boot timeline); it must outlive
  // the client.
  VelmoRemoteClient(const boost::asio::any_io_executor& executor, PairingLink link, Transport transport, Clock& clock);

  // A transport over one URL session on the executor, which lives as long as the transport.
  static Transport urlSessionTransport(const boost::asio::any_io_executor& executor, Clock& clock);

  boost::asio::awaitable<RemoteHello> hello();
  boost::asio::awaitable<std::vector<VelmoRequest>> list(std::optional<VelmoRequest::State> state = std::nullopt);
  boost::asio::awaitable<VelmoRequest> answer(std::string id, VelmoAnswer answer);
  // `wait` is held to 0...25 seconds; the request's time-out grows by it.
  boost::asio::awaitable<RemotePoll> poll(std::int64_t cursor, std::int64_t wait);
  boost::asio::awaitable<RemotePoll> pollWithMessages(std::int64_t cursor, std::int64_t wait, std::int64_t messages);
  boost::asio::awaitable<RemoteConversations> listConversations();
  boost::asio::awaitable<Conversation> readConversation(std::string agent, std::string sessionID);
  boost::asio::awaitable<SendStatus> sendMessage(std::string agent, std::string sessionID, std::string text,
                                                  std::string clientID, std::vector<std::vector<std::uint8_t>> images);
  boost::asio::awaitable<bool> forgetConversation(std::string agent, std::string sessionID);
  boost::asio::awaitable<RemoteLiveTokensAck> sendLiveTokens(LiveTokens tokens);
  boost::asio::awaitable<std::optional<Date>> markConversationRead(std::string agent, std::string sessionID, Date upTo);
  // Starts an agent in an allowed folder. A repeated start id is answered with the hub's first
  // outcome, so a retry after a lost reply starts nothing twice.
  boost::asio::awaitable<RemoteStarted> startConversation(std::string agent, std::string folder, std::string prompt,
                                                          std::string startID);

 private:
  template <typename T>
  struct Outcome;

  template <typename T>
  boost::asio::awaitable<T> call(RemoteOp op, RemoteArgs args, std::chrono::seconds extraTime);
  template <typename T>
  boost::asio::awaitable<T> race(RemoteOp op, const RemoteArgs& args, const std::vector<std::size_t>& order);
  template <typename T>
  boost::asio::awaitable<Outcome<T>> attempt(std::size_t candidate, RemoteOp op, const RemoteArgs& args,
                                             std::chrono::seconds extraTime);

  boost::asio::any_io_executor executor_;
  PairingLink link_;
  std::string keyID_;
  std::vector<std::string> candidates_;
  Transport transport_;
  Clock& clock_;
  // The candidate whose reply last opened and decoded; where the next call starts.
  std::size_t preferred_ = 0;
};

}  // namespace velmo
