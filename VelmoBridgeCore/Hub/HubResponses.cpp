/*
 * Reads a response's body either strictly, throwing on bad JSON, or leniently, for an error code
 * that may be absent.
 */
#include "VelmoBridgeCore/Hub/HubResponses.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

namespace velmo {

namespace {
// The view borrows the body's bytes, so the response must outlive it.
std::string_view text(const URLResponse& response) noexcept {
  return {reinterpret_cast<const char*>(response.body.data()), response.body.size()};
}
}  // namespace

nlohmann::json parsedBody(const URLResponse& response) { return VelmoJSON::parse(text(response)); }

std::optional<std::string> errorCode(const URLResponse& response) noexcept {
  const std::optional<nlohmann::json> value = VelmoJSON::tryParse(text(response));
  if (!value || !value->is_object()) return std::nullopt;
  return VelmoJSON::stringValue(*value, "error");
}

}  // namespace velmo
