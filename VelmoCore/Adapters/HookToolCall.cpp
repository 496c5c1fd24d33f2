/*
 * Picks strings and argument objects out of hook JSON without throwing on a missing key or a wrong
 * type. The three lookups, field, string and text, share firstString and differ only in which
 * strings they accept; arguments and compact deal with a tool's whole input.
 */
#include "VelmoCore/Adapters/HookToolCall.h"

#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

namespace velmo::HookToolCall {
namespace {

using nlohmann::json;

// The pointer is good only as long as the optional it looks into.
const json* pointer(const std::optional<json>& object) { return object ? &*object : nullptr; }

// The first string under the keys that passes the test.
template <typename Accept>
std::optional<std::string> firstString(const json* object, Keys keys, Accept accept) {
  if (!object || !object->is_object()) return std::nullopt;
  for (const auto key : keys) {
    const auto found = object->find(key);
    // A key with a non-string value is passed over, so a later spelling can still match; the check
    // also keeps get_ref from throwing.
    if (found == object->end() || !found->is_string()) continue;
    const auto& value = found->get_ref<const std::string&>();
    if (accept(value)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> field(const json& object, std::string_view key) {
  return firstString(&object, {key}, [](const std::string& value) { return !value.empty(); });
}

std::optional<std::string> string(const json* object, Keys keys) {
  // Trimming serves the test alone: "  ls " comes back with its spaces, while "   " moves on to
  // the next key.
  return firstString(object, keys, [](const std::string& value) { return !Text::trimmed(value).empty(); });
}

std::optional<std::string> string(const std::optional<json>& object, Keys keys) { return string(pointer(object), keys); }

std::optional<std::string> text(const json* object, Keys keys) {
  return firstString(object, keys, [](const std::string&) { return true; });
}

std::optional<std::string> text(const std::optional<json>& object, Keys keys) { return text(pointer(object), keys); }

std::optional<json> arguments(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_object()) return *value;
  if (!value->is_string()) return std::nullopt;
  auto parsed = VelmoJSON::tryParse(value->get_ref<const std::string&>());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::string compact(const json* value) {
  if (!value) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_array() || value->is_object()) return VelmoJSON::encode(*value);
  // Numbers, booleans and null have no text of their own here.
  return {};
}

}  // namespace velmo::HookToolCall
