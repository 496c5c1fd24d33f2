#include "VelmoCore/RequestStore/RequestEvent.h"

#include <nlohmann/json.hpp>

namespace velmo {

RequestEvent::RequestEvent(Kind kind, VelmoRequest request)
    : kind_(kind), request_(std::make_shared<const VelmoRequest>(std::move(request))) {}

std::string_view RequestEvent::name() const noexcept { return rawValue(kind_); }

std::string RequestEvent::sseFrame() const {
  nlohmann::json envelope = nlohmann::json::object();
  envelope["type"] = std::string(name());
  envelope["request"] = request().toJSON();
  return VelmoJSON::eventFrame(name(), envelope);
}

}  // namespace velmo
