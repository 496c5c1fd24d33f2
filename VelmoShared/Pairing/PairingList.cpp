/*
 * Turns a list of links into JSON text and back. decode parses each text and builds its list from
 * empty through upserting, so no two links in the result share a Mac id or key id; encode writes
 * the list as it is given.
 */
#include "VelmoShared/Pairing/PairingList.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmo::PairingList {

std::string encode(const std::vector<PairingLink>& links) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& link : links) array.push_back(link.string());
  // Outside strings compact JSON holds no "/", so every one is inside a text.
  std::string text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::vector<PairingLink> decode(std::string_view bytes) {
  std::vector<std::string> texts;
  bool isArray = false;
  const nlohmann::json parsed = VelmoJSON::tryParse(bytes).value_or(nlohmann::json());
  // One element that is not a string makes the whole text no list of links; it is then tried as a
  // bare link and, starting with "[", yields nothing.
  if (parsed.is_array() && std::all_of(parsed.begin(), parsed.end(), [](const auto& e) { return e.is_string(); })) {
    isArray = true;
    for (const auto& element : parsed) texts.push_back(element.template get<std::string>());
  }
  if (!isArray && Text::isValidUTF8(bytes)) texts.push_back(Text::trimmed(bytes));
  std::vector<PairingLink> links;
  for (const auto& text : texts) {
    if (auto link = PairingLink::parse(text)) links = upserting(*link, std::move(links));
  }
  return links;
}

std::vector<PairingLink> upserting(const PairingLink& link, std::vector<PairingLink> links) {
  const std::string macID = link.macID();
  const std::string keyID = link.keyID();
  const auto related = [&](const PairingLink& other) { return other.macID() == macID || other.keyID() == keyID; };
  const auto first = std::find_if(links.begin(), links.end(), related);
  if (first == links.end()) {
    links.push_back(link);
    return links;
  }
  *first = link;
  std::vector<PairingLink> out;
  out.reserve(links.size());
  for (auto& other : links) {
    // The list [A, B, C] and a link with A's Mac id and C's key become [link, B]. The slot just
    // overwritten is related to the link too; only the equality test keeps it.
    if (!related(other) || other == link) out.push_back(std::move(other));
  }
  return out;
}

}  // namespace velmo::PairingList
