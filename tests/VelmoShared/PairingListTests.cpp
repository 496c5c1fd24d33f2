#include "VelmoShared/Pairing/PairingList.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

PairingLink link(std::uint8_t keyByte, std::optional<std::string> macID, std::string_view name = "") {
  return *PairingLink::make("mac.local", {}, 4751, std::vector<std::uint8_t>(32, keyByte), name, std::move(macID));
}

TEST(PairingList, EncodesLinkTextsWithEscapedSlashes) {
  const std::string text = PairingList::encode({link(1, "aaaaaaaa"), link(2, std::nullopt)});
  EXPECT_EQ(text.substr(0, 20), "[\"velmo:\\/\\/pair?v=1");
  EXPECT_EQ(PairingList::encode({}), "[]");
  EXPECT_EQ(PairingList::decode(text), (std::vector<PairingLink>{link(1, "aaaaaaaa"), link(2, std::nullopt)}));
}

TEST(PairingList, DecodesWhatItCanAndNeverFails) {
  const PairingLink a = link(1, "aaaaaaaa");
  const PairingLink b = link(2, "bbbbbbbb");
  struct Case {
    std::string bytes;
    std::vector<PairingLink> links;
  } cases[] = {
      {"[\"" + a.string() + "\", \"velmo://pair?v=2\"]", {a}},
      {"  " + a.string() + "\n", {a}},
      {"[\"" + a.string() + "\", 5]", {}},  // not an array of texts, and not a link text either
      {"\xff\xfe", {}},
      {"", {}},
      {"[]", {}},
      // a later link for the same Mac replaces the earlier one in its place
      {"[\"" + a.string() + "\",\"" + b.string() + "\",\"" + link(3, "aaaaaaaa", "new").string() + "\"]",
       {link(3, "aaaaaaaa", "new"), b}},
  };
  for (const auto& c : cases) EXPECT_EQ(PairingList::decode(c.bytes), c.links) << c.bytes;
}

TEST(PairingList, UpsertsByMacAndKey) {
  const std::vector<PairingLink> three = {link(1, "11111111"), link(2, "22222222"), link(3, "33333333")};
  // Same Mac as the second entry, same key as the third: replaces the second, drops the third.
  const PairingLink incoming = link(3, "22222222", "re-paired");
  EXPECT_EQ(PairingList::upserting(incoming, three), (std::vector<PairingLink>{three[0], incoming}));
  // A new Mac and key goes to the end.
  const PairingLink other = link(4, "44444444");
  EXPECT_EQ(PairingList::upserting(other, three), (std::vector<PairingLink>{three[0], three[1], three[2], other}));
  // A link without a Mac id is the same Mac as one that carries its key id's prefix.
  const PairingLink implicit = link(9, std::nullopt);
  const PairingLink explicitly = link(8, implicit.macID());
  EXPECT_EQ(PairingList::upserting(implicit, {explicitly}), std::vector<PairingLink>{implicit});
}

}  // namespace
}  // namespace velmo
