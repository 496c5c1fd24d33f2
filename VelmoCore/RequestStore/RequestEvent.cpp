#include "VelmoCore/RequestStore/RequestEvent.h"

#include <nlohmann/json.hpp>

namespace velmo {

RequestEvent::RequestEvent(Kind kind, VelmoRequest request)
    : kind_(kind), request_(std::make_shared<const VelmoRequest>(std::move(request))) {}

std::string_view RequestEvent::name() const noexcept { return rawValue(kind_); }

std::string RequestEvent::sseFrame() const {
  std::string data;
  try {
    nlohmann::json envelope = nlohmann::json::object();
    envelope["type"] = std::string(name());
    envelope["request"] = request().toJSON();
    data = VelmoJSON::encode(envelope);
  } catch (...) {
    data = "{}";
  }
  std::string frame;
  frame.reserve(data.size() + 32);
  frame += "event: ";
  frame += name();
  frame += "\ndata: ";
  frame += data;
  frame += "\n\n";
  return frame;
}

}  // namespace velmo
