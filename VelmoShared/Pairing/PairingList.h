#pragma once
// The links of a phone that is paired with several Macs, kept as a JSON array of link texts.
// At most one link per Mac id and per key id is kept.

#include "VelmoShared/Pairing/PairingLink.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmo::PairingList {

// A compact JSON array of the link texts, "/" escaped as "\/".
std::string encode(const std::vector<PairingLink>& links);
// A JSON array of link texts, or one bare link text; texts that do not parse are dropped and
// later links for the same Mac or key replace earlier ones. Never fails.
std::vector<PairingLink> decode(std::string_view bytes);
// The list with the link in place of the first entry for the same Mac or key (else at the
// end), and no other entry left for that Mac or key.
std::vector<PairingLink> upserting(const PairingLink& link, std::vector<PairingLink> links);

}  // namespace velmo::PairingList
