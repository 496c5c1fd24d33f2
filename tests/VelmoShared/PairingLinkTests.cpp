/*
 * Tests the link that pairs a device with a Mac: it carries a version, host, addresses, port,
 * 32-byte key, name and optional Mac id in a URL query. A link comes either from make, which
 * validates parts, or from parse, which validates text, and both give an empty result when
 * refused. Most tests build on one fixed key, so the encoded text and the ids derived from it can
 * be written out as constants. Later tests cover those ids, the display name, equality, changed
 * copies and the printed form.
 */
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>

namespace velmo {
namespace {

// Bytes count up from 0. Sizes other than 32 serve to build keys that must be refused.
std::vector<std::uint8_t> countingKey(std::size_t size = 32) {
  std::vector<std::uint8_t> key(size);
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  return key;
}

// base64url of countingKey().
constexpr std::string_view countingKeyText = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// The result of make is dereferenced unchecked, so a Mac id passed here must be valid or absent.
PairingLink studio(std::string_view name = "Studio", std::optional<std::string> macID = "abcd1234") {
  return *PairingLink::make("studio.local", {"192.168.1.5", "10.0.0.2"}, 4751, countingKey(), name, macID);
}

// Reserved characters in the name are percent-encoded, "&" as %26 and a space as %20, while the
// commas between addresses stay bare because they separate the list. The key is written without
// padding.
TEST(PairingLink, WritesTheLinkText) {
  EXPECT_EQ(studio("Ana's Mac & co").string(),
            "velmo://pair?v=1&h=studio.local&a=192.168.1.5,10.0.0.2&p=4751&k=" + std::string(countingKeyText) +
                "&n=Ana%27s%20Mac%20%26%20co&m=abcd1234");
  // Empty addresses are dropped. An empty host or name still leaves its "h=" or "n=" in the text,
  // but an absent Mac id leaves out "m" altogether.
  const auto bare = PairingLink::make("", {"", "10.0.0.2", ""}, 80, countingKey(), "", std::nullopt);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->addresses(), std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(bare->string(), "velmo://pair?v=1&h=&a=10.0.0.2&p=80&k=" + std::string(countingKeyText) + "&n=");
  EXPECT_EQ(bare->macID(), "630dcd29");  // no "m" item: the key id's first 8 characters
}

// The names contain the link's own separators, so a missed encoding would cut the name short or
// spill into another item. An absent Mac id must also come back absent, not as the fallback taken
// from the key.
TEST(PairingLink, SurvivesWritingAndParsing) {
  for (const char* name : {"", "a&b=c+d#e f", "caf\u00e9 \u65e5\u672c \U0001F600", "one,two", "100%", "x?y/z"}) {
    for (const std::optional<std::string>& macID : {std::optional<std::string>("0f0f0f0f"), std::optional<std::string>()}) {
      const PairingLink link = studio(name, macID);
      const auto parsed = PairingLink::parse(link.string());
      ASSERT_TRUE(parsed) << link.string();
      EXPECT_EQ(*parsed, link) << link.string();
      EXPECT_EQ(parsed->name(), name);
      EXPECT_EQ(parsed->explicitMacID(), macID);
    }
  }
}

// Percent codes are decoded in the host part and in item names too, so "p%61ir" is "pair" and
// "%76" is "v". Path, URL port, fragment and unknown items are ignored. The port item takes a plus
// sign and leading zeros, so "0065535" is 65535, the highest allowed.
TEST(PairingLink, ParsesByTheURLRules) {
  const std::string k = "&k=" + std::string(countingKeyText);
  struct Case {
    std::string text;
    int port;
    std::string host, name;
  } cases[] = {
      {"velmo://pair?v=1&p=+80&h=mac.local" + k, 80, "mac.local", ""},
      {"velmo://pair?v=1&v=2&p=1&p=2&h=a&h=b" + k, 1, "a", ""},          // the first item wins
      {"velmo://pair?v=1&p=9&h=x&n=a+b%2Bc" + k, 9, "x", "a+b+c"},       // "+" is not a space
      {"velmo://pair/some/path?v=1&p=9&h=x&zz=1&n" + k + "#frag", 9, "x", ""},
      {"velmo://p%61ir?%76=1&p=9&h=%20x%20" + k, 9, " x ", ""},          // names decode too; no trimming
      {"velmo://pair?v=1&p=9&h=x&n=caf%C3%A9&n=second" + k, 9, "x", "caf\u00e9"},
      {"velmo://pair:7?v=1&p=0065535&h=x" + k, 65535, "x", ""},
  };
  for (const auto& c : cases) {
    const auto link = PairingLink::parse(c.text);
    ASSERT_TRUE(link) << c.text;
    EXPECT_EQ(link->port(), c.port) << c.text;
    EXPECT_EQ(link->host(), c.host) << c.text;
    EXPECT_EQ(link->name(), c.name) << c.text;
    EXPECT_EQ(link->key(), countingKey());
  }
  // Addresses alone are enough when there is no host, and empty pieces between commas are skipped.
  const auto addressed = PairingLink::parse("velmo://pair?v=1&p=9&a=,1.2.3.4,,5.6.7.8," + k);
  ASSERT_TRUE(addressed);
  EXPECT_EQ(addressed->addresses(), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(addressed->host(), "");
}

// The key must be exactly 43 base64url characters for 32 bytes: 31 bytes give 42 and 33 give 44.
// The "+/" case has the right length but the wrong alphabet. "v=2&v=1" fails because the first
// item counts, and the 20-digit port would overflow a 64-bit integer.
TEST(PairingLink, RefusesEveryFault) {
  const std::string key = std::string(countingKeyText);
  const std::string good = "v=1&h=x&p=9&k=" + key;
  const std::string cases[] = {
      // key
      "v=1&h=x&p=9&k=" + Base64::encodeURL(countingKey(31)),
      "v=1&h=x&p=9&k=" + Base64::encodeURL(countingKey(33)),
      "v=1&h=x&p=9&k=" + key + "=",
      "v=1&h=x&p=9&k=" + key.substr(0, 41) + "+/",
      "v=1&h=x&p=9&k=" + key + "AA",  // 45 characters: 4n+1
      "v=1&h=x&p=9&k=",
      "v=1&h=x&p=9&k",
      "v=1&h=x&p=9",
      // port
      "v=1&h=x&p=0&k=" + key,
      "v=1&h=x&p=65536&k=" + key,
      "v=1&h=x&p=-1&k=" + key,
      "v=1&h=x&p=80x&k=" + key,
      "v=1&h=x&p=%2080&k=" + key,
      "v=1&h=x&p=&k=" + key,
      "v=1&h=x&p=99999999999999999999&k=" + key,
      "v=1&h=x&k=" + key,
      // version
      "v=2&h=x&p=9&k=" + key,
      "v=2&v=1&h=x&p=9&k=" + key,
      "v&h=x&p=9&k=" + key,
      "h=x&p=9&k=" + key,
      // nowhere to reach the Mac
      "v=1&h=&a=,,,&p=9&k=" + key,
      "v=1&p=9&k=" + key,
      // Mac id
      good + "&m=ABCD1234",
      good + "&m=abcd123",
      good + "&m=",
      // values that are not UTF-8 once decoded
      good + "&n=%FF",
      "v=1&h=%C3&p=9&k=" + key,
  };
  for (const auto& query : cases) EXPECT_FALSE(PairingLink::parse("velmo://pair?" + query)) << query;

  // The query is valid in these, so the fault lies in the URL around it or in what is appended.
  // Scheme and host are case-sensitive, and spaces and non-ASCII characters must arrive
  // percent-encoded.
  const std::string urls[] = {
      "VELMO://pair?" + good, "http://pair?" + good, "velmo://PAIR?" + good, "velmo:pair?" + good,
      "velmo://pair",         "velmo://pair#" + good, "//pair?" + good,       "velmo://pair?" + good + "&n=a b",
      "velmo://pair?" + good + "&n=%zz", "velmo://pair?" + good + "&n=%4", "velmo://pair?" + good + "&n=\u00e9",
      "velmo://pair:x?" + good, "velmo://[::1]?" + good, "velmo://pair?" + good + "#a#b", "",
  };
  for (const auto& url : urls) EXPECT_FALSE(PairingLink::parse(url)) << url;
}

// The limits match those of parse: a 32-byte key, a port from 1 to 65535, and a host or at least
// one non-empty address.
TEST(PairingLink, ValidatesWhatItIsMadeOf) {
  EXPECT_FALSE(PairingLink::make("h", {}, 9, countingKey(31), "", std::nullopt));
  EXPECT_FALSE(PairingLink::make("h", {}, 0, countingKey(), "", std::nullopt));
  EXPECT_FALSE(PairingLink::make("h", {}, 65536, countingKey(), "", std::nullopt));
  EXPECT_FALSE(PairingLink::make("", {"", ""}, 9, countingKey(), "", std::nullopt));
  EXPECT_FALSE(PairingLink::make("h", {}, 9, countingKey(), "", "abcd12345"));
  EXPECT_TRUE(PairingLink::make("h", {}, 65535, countingKey(), "", std::nullopt));

  // Ill-formed UTF-8 is repaired, so the link text always parses back.
  const auto repaired = PairingLink::make("h\xff", {}, 9, countingKey(), "n\xc3", std::nullopt);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->name(), "n\uFFFD");
  EXPECT_EQ(PairingLink::parse(repaired->string()), repaired);
}

// A key id is the first 16 lowercase hex digits of the key's SHA-256 hash, so it can name a key
// without revealing it.
TEST(PairingLink, DerivesKeyIDsFromSHA256) {
  EXPECT_EQ(PairingLink::keyID(countingKey()), "630dcd2966c43366");
  EXPECT_EQ(PairingLink::keyID(std::vector<std::uint8_t>(32, 0)), "66687aadf862bd77");
  EXPECT_EQ(studio().keyID(), "630dcd2966c43366");
  const auto key = PairingLink::generateKey();
  EXPECT_EQ(key.size(), 32u);
  // Two calls must differ, since each pairing needs its own key.
  EXPECT_NE(key, PairingLink::generateKey());
  EXPECT_TRUE(PairingLink::isKeyID(PairingLink::keyID(key)));

  // The two kinds of id share an alphabet and differ in length, 16 digits against 8, so no text
  // can pass as both.
  struct Case {
    std::string text;
    bool keyID, macID;
  } cases[] = {
      {"0123456789abcdef", true, false}, {"0123456789abcde", false, false}, {"0123456789abcdef0", false, false},
      {"0123456789ABCDEF", false, false}, {"0123456789abcdeg", false, false}, {"01234567", false, true},
      {"0123456", false, false},          {"012345678", false, false},       {"0123456A", false, false},
      {"0123g567", false, false},         {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PairingLink::isKeyID(c.text), c.keyID) << c.text;
    EXPECT_EQ(MacID::isValid(c.text), c.macID) << c.text;
  }
  const std::string made = MacID::make();
  EXPECT_TRUE(MacID::isValid(made)) << made;
  // Takes the first eight characters and does not check them: a shorter text comes back unchanged,
  // although it is not a valid id.
  EXPECT_EQ(MacID::fallback("630dcd2966c43366"), "630dcd29");
  EXPECT_EQ(MacID::fallback("630d"), "630d");
}

// The order is name, then host, then first address. Just one ".local" ending is removed, so
// "studio.local.local" shows as "studio.local", and other endings stay.
TEST(PairingLink, NamesTheMacForDisplay) {
  const auto make = [](const char* host, std::vector<std::string> addresses, const char* name) {
    return PairingLink::make(host, std::move(addresses), 9, countingKey(), name, std::nullopt)->displayName();
  };
  EXPECT_EQ(make("studio.local", {}, "Ana"), "Ana");
  EXPECT_EQ(make("studio.local", {}, ""), "studio");
  EXPECT_EQ(make("studio.local.local", {}, ""), "studio.local");
  EXPECT_EQ(make("studio.lan", {}, ""), "studio.lan");
  EXPECT_EQ(make("", {"10.0.0.9", "10.0.0.8"}, ""), "10.0.0.9");
}

// Names compare by canonical equivalence, so one composed letter equals a letter plus a combining
// accent. Mac ids compare as given: an explicit id equal to the fallback makes a different link,
// even though macID() returns the same for both.
TEST(PairingLink, ComparesAllFieldsAndCopies) {
  EXPECT_EQ(studio("caf\u00e9"), studio("cafe\u0301"));  // canonically equivalent names
  EXPECT_NE(studio("a"), studio("b"));
  EXPECT_NE(studio("a", "630dcd29"), studio("a", std::nullopt));  // same effective Mac id, one explicit
  EXPECT_EQ(studio("a", "630dcd29").macID(), studio("a", std::nullopt).macID());

  const PairingLink link = studio("Old", std::nullopt);
  // Returns a changed copy and leaves the original alone; an invalid id gives no link. The later
  // checks rely on the original still having no explicit id and the name "Old".
  const auto adopted = link.adopting("feedf00d");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->macID(), "feedf00d");
  EXPECT_EQ(adopted->name(), "Old");
  EXPECT_FALSE(link.adopting("FEEDF00D"));
  EXPECT_EQ(link.renamed("New").name(), "New");
  // An empty new name changes nothing, so renaming cannot clear a name.
  EXPECT_EQ(link.renamed(""), link);
}

// The printed form has the key id in place of the key, and leaves out the name and the address
// list. Streaming gives the same text, so a link written to a log does not expose what is needed
// to pair.
TEST(PairingLink, DescriptionsHideTheKeyNameAndAddresses) {
  const PairingLink link = studio("Secret name");
  const std::string expected = "PairingLink(keyID: 630dcd2966c43366, macID: abcd1234, host: studio.local, port: 4751)";
  EXPECT_EQ(link.description(), expected);
  std::ostringstream printed;
  printed << link;
  EXPECT_EQ(printed.str(), expected);
}

}  // namespace
}  // namespace velmo
