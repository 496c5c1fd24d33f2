#pragma once
// The body of the hub's send route: a message from the phone, with its images, for one agent
// session. Reading checks only the JSON shape; the route checks session ids and limits itself.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace velmo {

struct SendRequest {
  std::string agent;
  std::string sessionID;
  std::string text;
  std::optional<std::string> clientID = std::nullopt;            // the sender's id for this message
  std::optional<std::vector<std::string>> images = std::nullopt;  // each image's bytes in standard base64

  // The optional keys only when they have a value.
  nlohmann::json toJSON() const;
  // The three texts required; null counts as missing.
  static SendRequest fromJSON(const nlohmann::json& value);
  bool operator==(const SendRequest&) const = default;
};

}  // namespace velmo
