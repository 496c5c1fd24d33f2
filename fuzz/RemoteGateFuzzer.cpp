// Any body a client may post to the sealed LAN endpoint, against a gate with one paired phone,
// a request store holding a pending request and a clock that stands still: the gate never
// throws, and answers either the one refusal or a box sealed for the request's rid; a body it
// admitted is refused when it comes again. The input is the box itself, or the plaintext inside
// a box sealed under the phone's key, optionally stamped with the gate's own time so that it
// passes the clock check and reaches the operations.

#include "FuzzSupport.h"

#include "Platform/Time/ManualClock.h"
#include "VelmoCore/Relay/PhonePresence.h"
#include "VelmoCore/Remote/RemoteGate.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

using namespace velmo;
using namespace std::chrono_literals;

namespace {

const std::vector<std::uint8_t> key = [] {
  std::vector<std::uint8_t> bytes(Sealed::keyBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}();
const std::string keyID = PairingLink::keyID(key);

class Hub {
 public:
  Hub() {
    store_.create(
        "claude",
        HookPayload{
            .session = "s1", .cwd = "/w", .title = "Bash", .detail = "ls", .kind = VelmoRequest::Kind::permission},
        120s);
    store_.create("codex",
                  HookPayload{.session = "s2",
                              .title = "Which?",
                              .detail = "",
                              .kind = VelmoRequest::Kind::question,
                              .options = {"a", "b"}},
                  120s);
  }

  std::int64_t nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_.date().time_since_epoch()).count();
  }

  // Runs one request to its end; a poll may wait, so the clock is moved past the longest wait.
  RemoteGate::Reply handle(const std::optional<std::string>& id, const Sealed::Bytes& body) {
    std::optional<RemoteGate::Reply> reply;
    boost::asio::co_spawn(io_, gate_.handle(id, body), [&](std::exception_ptr error, RemoteGate::Reply r) {
      Fuzz::require(!error, "the gate never throws");
      reply = std::move(r);
    });
    settle();
    if (!reply) {
      clock_.advance(std::chrono::seconds(RemoteGate::maxPollWaitSeconds + 1));
      settle();
    }
    Fuzz::require(reply.has_value(), "every request ends once its longest wait is over");
    return *reply;
  }

 private:
  void settle() {
    do {
      io_.restart();
    } while (io_.poll() > 0);
  }

  boost::asio::io_context io_;
  ManualClock clock_;
  // Ids a seed can name: "abcdef", then "bcdefg", and so on.
  RequestStore store_{io_.get_executor(), clock_, 50, 50, 0, [n = 0]() mutable {
                        return std::string(VelmoRequest::idAlphabet.substr(n++ % 19, 6));
                      }};
  PhonePresence presence_;
  RemoteGate gate_{store_,
                   [](std::string_view id) -> std::optional<std::vector<std::uint8_t>> {
                     if (id == keyID) return key;
                     return std::nullopt;
                   },
                   "Desk",
                   std::nullopt,
                   "0.1.0",
                   clock_,
                   &presence_,
                   [] { return RelaySettings::always(); }};
};

Sealed::Bytes sealed(std::string_view plaintext) {
  return Sealed::seal(Sealed::utf8(plaintext), key, Sealed::requestAAD(keyID));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const auto skew = static_cast<std::int8_t>(input.byte());
  const std::string_view rest = input.rest();
  Hub hub;

  Sealed::Bytes body;
  switch (choice % 3) {
    case 0:  // the box itself
      body.assign(rest.begin(), rest.end());
      break;
    case 1:  // the plaintext as it stands
      body = sealed(rest);
      break;
    default: {  // the plaintext stamped with the gate's time, give or take a little skew
      auto envelope = VelmoJSON::tryParse(rest);
      if (!envelope || !envelope->is_object()) return 0;
      (*envelope)["ts"] = hub.nowSeconds() + skew;
      body = sealed(VelmoJSON::encode(*envelope));
    }
  }
  const std::optional<std::string> id = choice & 0x80 ? std::nullopt : std::optional<std::string>(keyID);

  const RemoteGate::Reply reply = hub.handle(id, body);
  if (reply == RemoteGate::Reply::refused()) return 0;
  Fuzz::require(reply.status == 200, "an answer is 200 or the refusal");
  const RemoteRequest request = Sealed::openRequest(body, key);
  const Sealed::Bytes response = Sealed::openResponse(reply.body, key, request.rid);
  const auto envelope = VelmoJSON::tryParse(std::string_view(reinterpret_cast<const char*>(response.data()), response.size()));
  Fuzz::require(envelope && envelope->is_object(), "the sealed answer is a JSON object");
  Fuzz::require(hub.handle(id, body) == RemoteGate::Reply::refused(), "a replayed body is refused");
  return 0;
}
