/*
 * Keeps a report of hidden characters within its limits and codes it as JSON. Copies and decoded
 * values pass through the one constructor, which applies the limits again.
 */
#include "VelmoShared/Requests/DisguisedText.h"

#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo {

DisguisedText::DisguisedText(std::int64_t count, bool bidi, std::string_view text)
    : count(std::max<std::int64_t>(count, 0)), bidi(bidi), text(Text::clip(text, maxTextLength)) {}

DisguisedText DisguisedText::capped(std::size_t limit) const {
  // A limit above maxTextLength has no effect, since the constructor cuts again.
  return DisguisedText(count, bidi, Text::clip(text, limit));
}

nlohmann::json DisguisedText::toJSON() const { return nlohmann::json{{"count", count}, {"bidi", bidi}, {"text", text}}; }

DisguisedText DisguisedText::fromJSON(const nlohmann::json& value) {
  VelmoJSON::requireObject(value, "disguised");
  // A decoded report claims at least one hidden character: a missing count, 0 and -3 all become 1.
  const std::int64_t count = VelmoJSON::intValue(value, "count").value_or(1);
  return DisguisedText(std::max<std::int64_t>(count, 1), VelmoJSON::boolValue(value, "bidi").value_or(true),
                       VelmoJSON::stringValue(value, "text").value_or(""));
}

}  // namespace velmo
