/*
 * Builds, reads and prints pairing links. parse cuts the text with splitURL and firstItems into
 * raw views, decodes the values and hands them to make; adopting and renamed go through make too,
 * so its checks hold for their results as well. Splitting comes before decoding, so an escaped "&"
 * or "=" stays inside its value. string writes the form that parse reads, and macID, displayName
 * and description are worked out from the stored fields at each call.
 */
#include "VelmoShared/Pairing/PairingLink.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include "VelmoShared/Crypto/Crypto.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace velmo {
namespace {

bool isAlpha(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) noexcept { return Text::hexDigitValue(c) >= 0; }
bool isUnreserved(char c) noexcept { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) noexcept { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// True when every character is allowed by `allowed` or is a well-formed percent escape.
template <typename Allowed>
bool isEncoded(std::string_view text, Allowed allowed) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // The escape needs two characters after the "%": in "%4" i is 0 and 0 + 2 reaches the size
      // 2, so it is refused before text[2] is read.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isPathCharacter(char c) noexcept { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
bool isQueryCharacter(char c) noexcept { return isPathCharacter(c) || c == '?'; }

// Percent-decodes text that `isEncoded` accepted; nullopt when the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out = Text::percentDecoded(text);
  // A well-formed escape can still stand for any byte: "%FF" passes isEncoded but is not UTF-8.
  if (!Text::isValidUTF8(out)) return std::nullopt;
  return out;
}

// Values keep only letters, digits, "-", ".", "_", "~" and ","; every other byte is escaped.
std::string percentEncoded(std::string_view text) { return Text::percentEncoded(text, "-._~,"); }

// The pieces of an absolute URL that a link needs, after the generic syntax was checked.
struct URLParts {
  std::string_view scheme;
  std::optional<std::string_view> host;  // raw, still percent-encoded
  std::optional<std::string_view> query;
};

std::optional<URLParts> splitURL(std::string_view text) {
  URLParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  parts.scheme = text.substr(0, colon);
  for (const char c : parts.scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);

  // The fragment goes before the query, since a "?" after the "#" belongs to the fragment and
  // starts no query.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!isEncoded(rest.substr(hash + 1), isQueryCharacter)) return std::nullopt;
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    if (!isEncoded(*parts.query, isQueryCharacter)) return std::nullopt;
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
      const auto userInfo = [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; };
      if (!isEncoded(authority.substr(0, at), userInfo)) return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    // An IP literal is never the link's host, so it needs no closer reading.
    if (authority.starts_with('[')) return std::nullopt;
    // An empty port passes and the number is dropped; the link's real port is the query item "p".
    if (const std::size_t portColon = authority.find(':'); portColon != std::string_view::npos) {
      const std::string_view portText = authority.substr(portColon + 1);
      if (!std::all_of(portText.begin(), portText.end(), isDigit)) return std::nullopt;
      authority = authority.substr(0, portColon);
    }
    const auto regName = [](char c) { return isUnreserved(c) || isSubDelim(c); };
    if (!isEncoded(authority, regName)) return std::nullopt;
    parts.host = authority;
  }
  if (!isEncoded(rest, isPathCharacter)) return std::nullopt;
  return parts;
}

struct QueryItem {
  // Set by an item without "=" too, so in "k&k=abc" the bare "k" takes the name, the later value
  // is passed over and k reads as absent.
  bool present = false;
  std::optional<std::string_view> value;  // raw; absent for an item without "="
};

// The first item of each wanted name; names are compared percent-decoded.
template <std::size_t N>
std::array<QueryItem, N> firstItems(std::string_view query, const std::array<std::string_view, N>& names) {
  std::array<QueryItem, N> found{};
  std::size_t start = 0;
  // start may equal the size: an empty query or a trailing "&" gives one last empty piece, whose
  // empty name matches none that parse asks for. After the last piece start is size + 1 and the
  // loop ends.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    const auto name = percentDecoded(piece.substr(0, eq));
    for (std::size_t i = 0; name && i < N; ++i) {
      if (found[i].present || *name != names[i]) continue;
      found[i].present = true;
      if (eq != std::string_view::npos) found[i].value = piece.substr(eq + 1);
    }
    start = end + 1;
  }
  return found;
}

// A decimal integer with an optional leading sign, as the platform's integer parser reads it.
std::optional<std::int64_t> parseInteger(std::string_view text) { return Text::integer<std::int64_t>(text); }

}  // namespace

std::optional<PairingLink> PairingLink::make(std::string_view host, std::vector<std::string> addresses,
                                             std::int64_t port, std::vector<std::uint8_t> key,
                                             std::string_view name, std::optional<std::string> macID) {
  // Goes before the test for a host or address below, so that a list of empty strings counts as no
  // address at all.
  std::erase_if(addresses, [](const std::string& a) { return a.empty(); });
  if (key.size() != keyLength) return std::nullopt;
  // Tested at 64 bits, before the cast to int, so a huge number is refused and not cut down into
  // the range.
  if (port < 1 || port > 65535) return std::nullopt;
  if (host.empty() && addresses.empty()) return std::nullopt;
  if (macID && !MacID::isValid(*macID)) return std::nullopt;
  PairingLink link;
  link.host_ = Text::toValidUTF8(host);
  for (auto& address : addresses) address = Text::toValidUTF8(address);
  link.addresses_ = std::move(addresses);
  link.port_ = static_cast<int>(port);
  link.key_ = std::move(key);
  link.name_ = Text::toValidUTF8(name);
  link.explicitMacID_ = std::move(macID);
  return link;
}

std::optional<PairingLink> PairingLink::parse(std::string_view text) {
  const auto parts = splitURL(text);
  if (!parts || parts->scheme != scheme || !parts->host || !parts->query) return std::nullopt;
  // The host is compared decoded, so "p%61ir" also counts as "pair"; bytes that are not UTF-8 give
  // nullopt, which equals no text. The scheme above is compared as written, so "VELMO" is refused.
  if (percentDecoded(*parts->host) != action) return std::nullopt;

  // value(0) to value(6) below go by this order, so a name moved here must move there too.
  static constexpr std::array<std::string_view, 7> names = {"v", "p", "k", "h", "a", "n", "m"};
  const auto items = firstItems(*parts->query, names);
  // A value percent-decoded; an absent item or value reads as absent, bytes that are not
  // UTF-8 spoil the link.
  bool spoiled = false;
  const auto value = [&](std::size_t index) -> std::optional<std::string> {
    if (!items[index].value) return std::nullopt;
    auto decoded = percentDecoded(*items[index].value);
    if (!decoded) spoiled = true;
    return decoded;
  };
  const auto v = value(0);
  const auto p = value(1);
  const auto k = value(2);
  const auto h = value(3);
  const auto a = value(4);
  const auto n = value(5);
  const auto m = value(6);
  // All seven values are decoded before this test, so even a bad optional one such as "n=%FF"
  // fails the link. An absent v differs from the version and fails as well.
  if (spoiled || v != version || !p || !k) return std::nullopt;
  const auto port = parseInteger(*p);
  if (!port) return std::nullopt;
  auto key = Base64::decodeURL(*k);
  if (!key) return std::nullopt;

  std::vector<std::string> addresses;
  // Splits the decoded list at commas and skips empty pieces: "one,,two" gives two addresses.
  if (a) {
    std::size_t start = 0;
    while (start <= a->size()) {
      const std::size_t end = std::min(a->find(',', start), a->size());
      if (end > start) addresses.emplace_back(a->substr(start, end - start));
      start = end + 1;
    }
  }
  return make(h.value_or(""), std::move(addresses), *port, std::move(*key), n.value_or(""), m);
}

std::string PairingLink::keyID(std::span<const std::uint8_t> key) {
  const auto digest = Crypto::sha256(key);
  return Hex::lower(std::span(digest).first(8));
}

bool PairingLink::isKeyID(std::string_view text) noexcept { return Hex::isLower(text, 16); }

std::vector<std::uint8_t> PairingLink::generateKey() { return SecureRandom::bytes(keyLength); }

std::string PairingLink::keyID() const { return keyID(key_); }

std::string PairingLink::macID() const { return explicitMacID_ ? *explicitMacID_ : MacID::fallback(keyID()); }

std::string PairingLink::displayName() const {
  if (!name_.empty()) return name_;
  static constexpr std::string_view local = ".local";
  if (host_.ends_with(local)) return host_.substr(0, host_.size() - local.size());
  if (!host_.empty()) return host_;
  return addresses_.empty() ? std::string() : addresses_.front();
}

// Writes h, a and n even when empty, as parse treats an empty value of these like an absent one. m
// is written only when carried, so a link without one reads back without one.
std::string PairingLink::string() const {
  std::string joined;
  for (const auto& address : addresses_) {
    // No stored address is empty, as make drops those, so joined is empty only before the first
    // one.
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  std::string text = std::string(scheme) + "://" + std::string(action) + "?v=" + std::string(version);
  text += "&h=" + percentEncoded(host_);
  text += "&a=" + percentEncoded(joined);
  text += "&p=" + std::to_string(port_);
  text += "&k=" + Base64::encodeURL(key_);
  text += "&n=" + percentEncoded(name_);
  if (explicitMacID_) text += "&m=" + percentEncoded(*explicitMacID_);
  return text;
}

std::optional<PairingLink> PairingLink::adopting(std::string_view macID) const {
  return make(host_, addresses_, port_, key_, name_, std::string(macID));
}

PairingLink PairingLink::renamed(std::string_view name) const {
  if (name.empty()) return *this;
  // make gets fields that it accepted before and a name, which it never rejects, so value_or just
  // unwraps the optional.
  return make(host_, addresses_, port_, key_, name, explicitMacID_).value_or(*this);
}

std::string PairingLink::description() const {
  return "PairingLink(keyID: " + keyID() + ", macID: " + macID() + ", host: " + host_ + ", port: " + std::to_string(port_) + ")";
}

bool PairingLink::operator==(const PairingLink& other) const {
  const auto sameTexts = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Passing both ends makes lists of different length unequal instead of reading past the
    // shorter one; the order of the addresses counts.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const std::string& x, const std::string& y) {
      return Text::canonicallyEquivalent(x, y);
    });
  };
  return port_ == other.port_ && key_ == other.key_ && explicitMacID_ == other.explicitMacID_ &&
         Text::canonicallyEquivalent(host_, other.host_) && Text::canonicallyEquivalent(name_, other.name_) &&
         sameTexts(addresses_, other.addresses_);
}

std::ostream& operator<<(std::ostream& out, const PairingLink& link) { return out << link.description(); }

}  // namespace velmo
