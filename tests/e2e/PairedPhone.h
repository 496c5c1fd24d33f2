#pragma once
// A phone paired through the store, talking to the real hub as it would over the network.

#include "tests/Support/Eventually.h"
#include "tests/e2e/RunningHub.h"

#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Remote/RemoteResults.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo::testing {

class PairedPhone {
 public:
  PairedPhone(const std::filesystem::path& home, std::uint16_t lanPort)
      : PairedPhone(PairingStore(home).add("Probe", std::chrono::system_clock::now()), lanPort) {}
  // The phone of a pairing made elsewhere, as a scanned offer gives it.
  PairedPhone(Pairing pairing, std::uint16_t lanPort) : pairing_(std::move(pairing)), lanPort_(lanPort) {}

  // `wait` bounds each read of the reply.
  nlohmann::json call(RemoteOp op, const std::string& rid, RemoteArgs args = {},
                      std::chrono::seconds wait = HTTP::testing::patience) {
    const auto ts = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const Sealed::Bytes box = Sealed::sealRequest(RemoteRequest(op, ts.count(), rid, std::move(args)), pairing_.key);
    Client client(lanPort_);
    if (!client.connected()) return nlohmann::json();
    client.setPatience(wait);
    client.send(HTTPCall{"POST", "/p/v1", {"x-velmo-key: " + pairing_.id}, std::string(box.begin(), box.end())}.bytes());
    const ParsedResponse response = client.readResponse();
    if (response.status != 200) return nlohmann::json();
    const Sealed::Bytes plain = Sealed::openResponse(Sealed::Bytes(response.body.begin(), response.body.end()), pairing_.key, rid);
    return VelmoJSON::parse(std::string(plain.begin(), plain.end()));
  }

  // The pending requests the phone sees, asked for until there is one (or after five seconds none).
  std::vector<VelmoRequest> awaitPending() {
    std::vector<VelmoRequest> pending;
    eventually(
        [&] {
          const nlohmann::json listed = call(RemoteOp::list, "r-list-" + std::to_string(++calls_));
          if (!listed.value("ok", false)) return false;
          for (auto& request : RemoteList::fromJSON(listed["result"]).requests) {
            if (request.state == VelmoRequest::State::pending) pending.push_back(std::move(request));
          }
          return !pending.empty();
        },
        std::chrono::seconds(5));
    return pending;
  }

  // Answers over the sealed listener; true when the hub took the answer.
  bool answer(const std::string& id, const VelmoAnswer& answer) {
    RemoteArgs args;
    args.id = id;
    args.answer = answer;
    return call(RemoteOp::answer, "r-answer-" + std::to_string(++calls_), args).value("ok", false);
  }

 private:
  Pairing pairing_;
  std::uint16_t lanPort_;
  int calls_ = 0;
};

}  // namespace velmo::testing
