#pragma once
// The Hermes agent's gateway, a program of its own on this computer. Every operation runs
// `hermes gateway attach --json` to learn where the gateway listens, opens its own WebSocket
// connection there and speaks JSON-RPC 2.0 over it: nothing is reused, and the whole of it (the
// attach, the connection, the calls) runs under one deadline. At the deadline the attach is
// asked to end and its output no longer waited for, and the connection is closed. A connection
// that a socket of another user accepted (one listening on the gateway's port while Hermes is
// down) is dropped before the upgrade: the operation fails and nothing is sent.

#include "Platform/Time/Clock.h"
#include "Platform/WebSocket/WebSocketURL.h"
#include "VelmoCore/Messaging/HermesGatewayClient.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

class HermesGateway final : public HermesGatewayClient {
 public:
  // A failure the client finds itself; what() is the description. Failures to start the attach
  // and of the WebSocket pass through as the platform's own errors.
  struct GatewayError : std::runtime_error {
    explicit GatewayError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
    bool operator==(const GatewayError& other) const { return description() == other.description(); }
  };

  // What the attach command prints.
  struct Attachment {
    std::string url;
    std::vector<std::string> protocols;  // never empty
    std::optional<std::string> state;    // "ready" when present

    bool operator==(const Attachment&) const = default;
  };

  // The deadline of one operation that the hub gives, in seconds.
  static constexpr double hubTimeout = 15;
  static constexpr std::size_t maxMessageBytes = 134'217'728;
  static constexpr const char* attachArguments[] = {"gateway", "attach", "--json"};

  HermesGateway(std::filesystem::path executable, double timeout, Clock& clock = Clock::system());

  // The hermes executable: VELMO_HERMES_BIN when the environment holds it at all (empty or not
  // executable: none, and nothing else is tried), else the first executable of
  // <home>/.local/bin/hermes, each PATH entry (empty ones skipped), /opt/homebrew/bin/hermes and
  // /usr/local/bin/hermes. `userHome` is the user's home folder as the system reports it.
  static std::optional<std::filesystem::path> locate(const EnvironmentMap& environment);
  static std::optional<std::filesystem::path> locate(const EnvironmentMap& environment,
                                                     const std::filesystem::path& userHome);
  // The hub's client, or none when no executable is found.
  static std::unique_ptr<HermesGateway> local(const EnvironmentMap& environment);

  const std::filesystem::path& executable() const noexcept { return executable_; }
  double timeout() const noexcept { return timeout_; }

  // "session.list" with the limit: the sessions with a string id, in the gateway's order.
  boost::asio::awaitable<std::vector<HermesSessionInfo>> listSessions(std::int64_t limit) override;
  // "session.resume", then "prompt.submit" with a new submission id: the prompt's status.
  boost::asio::awaitable<std::string> submit(std::string sessionID, std::string text) override;

  // The steps, each throwing GatewayError with the texts below.

  // The attach output as one JSON object with a string "url" and a non-empty array of strings
  // "protocols" ("unreadable attach output"), with no "state" or "ready" ("gateway not ready").
  static Attachment parseAttachment(std::string_view output);
  // The gateway URL when it is ws or wss on 127.0.0.1, localhost or ::1, compared exactly;
  // otherwise "the gateway is not on this Mac".
  static WebSocketURL gatewayURL(std::string_view url);
  // True when the message is the reply to request `id`: an object whose "id" is that integer.
  static bool isReplyTo(const nlohmann::json& message, std::int64_t id) noexcept;
  // The sessions of a "session.list" reply ("no sessions in the reply").
  static std::vector<HermesSessionInfo> sessions(const nlohmann::json& reply);
  // Throws "session.resume refused" when the reply has an "error" member, whatever its value.
  static void checkResumed(const nlohmann::json& reply);
  // The status of a "prompt.submit" reply ("prompt.submit refused", "no status in the reply").
  static std::string status(const nlohmann::json& reply);

 private:
  std::filesystem::path executable_;
  double timeout_;
  Clock& clock_;
};

}  // namespace velmo
