#pragma once
// The bodies of the hub's listen and send routes. `velmo listen` posts a ListenRequest to wait
// for the phone's next message in a session, and once more, leaving, to say goodbye; the cloud
// bridge posts a SendRequest for a message typed on the phone. Reading is strict (a missing
// required key, null or a value of another type fails the body); the routes check session ids
// and limits themselves.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct ListenRequest {
  std::string sessionID;
  // The listening process's own id, one per run.
  std::optional<std::string> listenerID;
  // True: a goodbye instead of a wait.
  std::optional<bool> leaving;

  nlohmann::json toJSON() const;
  static ListenRequest fromJSON(const nlohmann::json& value);
  bool operator==(const ListenRequest&) const = default;
};

struct SendRequest {
  std::string agent;
  std::string sessionID;
  std::string text;
  // The sender's id for this message; a repeat of it is answered from the sender's memory.
  std::optional<std::string> clientID;
  // Each image's file bytes; standard Base64 with padding in the JSON form, where text that is
  // not fails the body.
  std::optional<std::vector<std::vector<std::uint8_t>>> images;

  nlohmann::json toJSON() const;
  static SendRequest fromJSON(const nlohmann::json& value);
  bool operator==(const SendRequest&) const = default;
};

}  // namespace velmo
