// Any text a phone may scan as a pairing link: read without a crash, and a link that reads
// prints as a text that reads back as the same link.

#include "FuzzSupport.h"

#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Pairing/PairingLink.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = Fuzz::Input(data, size).rest();

  if (const auto link = PairingLink::parse(text)) {
    Fuzz::require(link->key().size() == PairingLink::keyLength, "the key has its length");
    Fuzz::require(link->port() >= 1 && link->port() <= 65535, "the port is a port");
    Fuzz::require(!link->host().empty() || !link->addresses().empty(), "there is a way to reach the Mac");
    const auto again = PairingLink::parse(link->string());
    Fuzz::require(again && *again == *link, "a printed link reads back as itself");
    Fuzz::require(PairingLink::isKeyID(link->keyID()), "the key id is one");
    link->displayName();
    link->description();
    link->renamed(text).string();
    if (const auto adopted = link->adopting(text)) Fuzz::require(adopted->macID() == text, "the Mac id is adopted");
  }

  if (const auto bytes = Base64::decodeURL(text)) {
    Fuzz::require(Base64::decodeURL(Base64::encodeURL(*bytes)) == bytes,
                  "decoded bytes encode and decode to themselves");
  }
  return 0;
}
