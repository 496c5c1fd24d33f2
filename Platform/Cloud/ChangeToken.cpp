/*
 * Turns a change token into archived bytes and back. bytes() writes one of two prefixes and then
 * the payload, and fromBytes() chooses how to read the rest by that prefix, answering nullopt for
 * other input. Archived sync tokens pass through sync() again, so its length and character checks
 * hold for them too.
 */
#include "Platform/Cloud/ChangeToken.h"

#include "VelmoShared/Text/ASCII.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace velmo {
namespace {

constexpr std::string_view magic = "velmo-cloud-token/1:";
// A token of the web services: the service's sync token after it.
constexpr std::string_view syncMagic = "velmo-cloud-token/ws1:";

// Decimal digits without a leading zero, as the token writes them.
bool readNumber(std::string_view text, std::uint64_t& out) {
  // "07" is refused while "0" alone passes, which matches how std::to_string writes numbers.
  if (text.size() > 1 && text[0] == '0') return false;
  const auto number = Text::integer<std::uint64_t>(text);
  if (number) out = *number;
  return number.has_value();
}

}  // namespace

std::optional<ChangeToken> ChangeToken::sync(std::string_view syncToken) {
  // Bytes above 127 fail whether char is signed or not: as negative values they are not above ' ',
  // as positive ones not below 127.
  if (syncToken.empty() || syncToken.size() > maxSyncTokenBytes ||
      !std::all_of(syncToken.begin(), syncToken.end(), [](char c) { return c > ' ' && c < 127; })) {
    return std::nullopt;
  }
  return ChangeToken(std::string(syncToken));
}

std::vector<std::uint8_t> ChangeToken::bytes() const {
  // Generation 3 and change 17 give "velmo-cloud-token/1:3:17".
  const std::string text = syncToken_ ? std::string(syncMagic) + *syncToken_
                                      : std::string(magic) + std::to_string(generation_) + ":" + std::to_string(change_);
  return {text.begin(), text.end()};
}

std::optional<ChangeToken> ChangeToken::fromBytes(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.starts_with(syncMagic)) return sync(text.substr(syncMagic.size()));
  if (!text.starts_with(magic)) return std::nullopt;
  const auto rest = text.substr(magic.size());
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t generation = 0;
  std::uint64_t change = 0;
  if (!readNumber(rest.substr(0, colon), generation) || !readNumber(rest.substr(colon + 1), change)) {
    return std::nullopt;
  }
  return ChangeToken(generation, change);
}

}  // namespace velmo
