// Any bytes as the output of `hermes gateway attach --json`, as the gateway's URL, and as a
// message on the gateway's WebSocket: each reader either reads them or fails with the
// gateway's own error (nothing else escapes), and what it lets through keeps its promises.

#include "FuzzSupport.h"

#include "VelmoCore/Messaging/HermesGateway.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <string>

using namespace velmo;

namespace {

bool isLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

void attachOutput(std::string_view text) {
  try {
    const HermesGateway::Attachment attachment = HermesGateway::parseAttachment(text);
    Fuzz::require(!attachment.protocols.empty(), "an attachment offers a subprotocol");
    // A missing state passes; only one that is present must be "ready".
    Fuzz::require(!attachment.state || *attachment.state == "ready", "an attached gateway is ready");
  } catch (const HermesGateway::GatewayError&) {
  }
}

// Holds the general parser to its promises for whatever host it accepts, then gives gatewayURL the
// same text and holds it to the narrower rule of loopback and ws or wss.
void gatewayURL(std::string_view text) {
  if (const auto url = WebSocketURL::parse(text)) {
    Fuzz::require(!url->host.empty() && url->port != 0, "a URL has a host and a port");
    Fuzz::require(url->target.starts_with('/'), "the target begins with its path");
    // The result is dropped; the call is here only to show a crash.
    url->hostField();
  }
  try {
    const WebSocketURL url = HermesGateway::gatewayURL(text);
    Fuzz::require(isLoopback(url.host), "the gateway is on this computer");
    Fuzz::require(url.scheme == "ws" || url.scheme == "wss", "the gateway speaks WebSocket");
  } catch (const HermesGateway::GatewayError&) {
  }
}

// The readers below run even when the message is no reply to id, each in its own try so that one
// refusal does not skip the next.
void reply(std::string_view text, std::int64_t id) {
  const std::optional<nlohmann::json> message = VelmoJSON::tryParse(text);
  if (!message) return;
  if (HermesGateway::isReplyTo(*message, id)) {
    Fuzz::require(message->is_object() && message->contains("id"), "a reply carries its id");
  }
  try {
    HermesGateway::sessions(*message);
  } catch (const HermesGateway::GatewayError&) {
  }
  try {
    HermesGateway::checkResumed(*message);
    // Reached only when checkResumed did not throw.
    Fuzz::require(!message->is_object() || !message->contains("error"), "a refused resume is never taken");
  } catch (const HermesGateway::GatewayError&) {
  }
  try {
    HermesGateway::status(*message);
    Fuzz::require(!message->contains("error"), "a refused prompt has no status");
  } catch (const HermesGateway::GatewayError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  // One byte, so 0 to 255: byte 7 followed by {"id":7} tries a message carrying the id asked for.
  const std::int64_t id = input.byte();
  const std::string_view text = input.rest();
  attachOutput(text);
  gatewayURL(text);
  reply(text, id);
  return 0;
}
