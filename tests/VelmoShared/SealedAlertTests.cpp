/*
 * Tests how one request is encrypted for several phone keys and how the answer comes back. Sealing
 * yields a JSON array with one entry per key, k holding the key id and b the Base64 box, and each
 * box is bound to key id, Mac id and request id. The tables feed unsuitable input to the opening
 * functions and compare the error code: undecryptable when no box opens with these inputs,
 * malformed when the array or the decrypted JSON has the wrong form. Replies follow the same
 * scheme with another purpose word and a bare box in place of the array.
 */
#include "SealingTestSupport.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "VelmoShared/Sealing/SealedReply.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Code = Sealed::SealedError::Code;
using test::bytes;
using test::failure;
using test::key;
using test::sealingKey;
using test::text;

constexpr std::string_view mac = "0a1b2c3d";

VelmoRequest requestWithDiff() {
  VelmoRequest r =
      sampleRequest({.detail = "rm -rf ./build", .options = {"allow", "deny"}, .createdAt = Date{} + 1700000000s});
  std::vector<std::string> lines;
  // A hundred lines are more than the 60 that a sealed request keeps, so the tests can see the
  // diff being shortened.
  for (int i = 0; i < 100; ++i) lines.push_back("+line " + std::to_string(i));
  r.diff = RequestDiff("src/a.cpp", false, lines, 0);
  return r;
}

// Entries of one phone as the alert stands, with the box of each decoded.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries(const std::vector<std::uint8_t>& alert) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  for (const auto& e : VelmoJSON::parse(text(alert))) {
    // The decoded box is dereferenced without a check, so this helper is meant for alerts that
    // seal itself has made.
    out.emplace_back(e.at("k").get<std::string>(), *Base64::decode(e.at("b").get<std::string>()));
  }
  return out;
}

TEST(SealedAlert, PurposeString) {
  // Both ends build this string on their own, and one differing character makes a box unopenable.
  // Alert and reply differ only in the purpose word, which is enough to keep one from opening as
  // the other.
  EXPECT_EQ(text(SealedAlert::aad("K", "M", "R")), "velmo-v1|alert|K|M|R");
  EXPECT_EQ(text(SealedReply::aad("K", "M", "R")), "velmo-v1|reply|K|M|R");
}

TEST(SealedAlert, OneEntryPerKeyIDAscendingWithEscapedSlashes) {
  const auto request = requestWithDiff();
  auto keys = std::vector{sealingKey(1), sealingKey(2), sealingKey(3), sealingKey(4), sealingKey(5)};
  // Descending input, the reverse of what is expected, shows that seal does the sorting itself.
  // The repeated first key then makes six keys for five entries.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.keyID() > b.keyID(); });
  keys.push_back(keys.front());
  const auto alert = SealedAlert::seal(request, mac, keys);
  const std::string json = text(alert);

  // The phone's plain decoder reads what a plain sorted-keys encoder writes.
  static const std::regex shape(R"(^\[(\{"b":"([A-Za-z0-9+=]|\\/)+","k":"[0-9a-f]{16}"\},?)+\]$)");
  EXPECT_TRUE(std::regex_match(json, shape)) << json;
  // Five boxes of 800 bytes give more than 5300 Base64 characters, and each is a slash with odds
  // of 1 in 64.
  EXPECT_NE(json.find("\\/"), std::string::npos) << "five boxes of over 800 bytes each all but surely hold a \"/\"";
  EXPECT_EQ(json.back(), ']');
  // The optional comma in the pattern would also let one through after the last entry, which a
  // strict JSON parser refuses.
  EXPECT_EQ(json.find(",]"), std::string::npos);

  const auto found = entries(alert);
  ASSERT_EQ(found.size(), 5u);
  // Strictly less, not less or equal, so this proves the order and the absence of duplicates
  // together.
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1].first, found[i].first);
  for (const auto& k : keys) {
    // The comparison is with forCloud() because the shortened copy is what gets sealed, not the
    // request as it stands.
    EXPECT_EQ(SealedAlert::open(alert, mac, request.id, k.key()), request.forCloud()) << k;
  }
  EXPECT_EQ(SealedAlert::open(alert, mac, request.id, keys[0].key()).diff->lines.size(), 60u);
  EXPECT_EQ(SealedAlert::keyIDs(alert)->size(), 5u);

  // Without keys the result is still a valid, empty array and not an error.
  EXPECT_EQ(text(SealedAlert::seal(request, mac, {})), "[]");
}

TEST(SealedAlert, OpeningFailures) {
  const auto request = requestWithDiff();
  const auto k = sealingKey(1);
  const auto alert = SealedAlert::seal(request, mac, std::vector{k});
  // Files a box under the id of k, so that the lookup by key id succeeds and the failure has to
  // come from the box.
  const auto entry = [&](const std::string& b) {
    return bytes(R"([{"b":")" + b + R"(","k":")" + k.keyID() + R"("}])");
  };
  // Seals any plaintext with the right key and purpose. Decryption then succeeds, and only the
  // checks on the decrypted JSON are left to fail.
  const auto boxed = [&](const std::string& plaintext, std::string_view requestID) {
    return Base64::encode(Sealed::seal(bytes(plaintext), k.key(), SealedAlert::aad(k.keyID(), mac, requestID)));
  };
  // Sealed under the id of the first request but carrying zzzzzz inside, this one decrypts and
  // must then be turned down by comparing the ids.
  auto otherRequest = request;
  otherRequest.id = "zzzzzz";

  const struct {
    const char* name;
    std::vector<std::uint8_t> alert;
    std::string_view macID, requestID;
    std::vector<std::uint8_t> key;
    Code code;
  } cases[] = {
      {"not JSON", bytes("nope"), mac, request.id, key(1), Code::malformed},
      {"an object", bytes("{}"), mac, request.id, key(1), Code::malformed},
      {"entry without box", bytes(R"([{"k":"00"}])"), mac, request.id, key(1), Code::malformed},
      {"no entry for the key", alert, mac, request.id, key(2), Code::undecryptable},
      {"box not base64", entry("!!!!"), mac, request.id, key(1), Code::undecryptable},
      {"box with a line break", entry(Base64::encode(key(0, 30)) + "\\n"), mac, request.id, key(1), Code::undecryptable},
      {"other Mac", alert, "ffffffff", request.id, key(1), Code::undecryptable},
      {"other request id", alert, mac, "zzzzzz", key(1), Code::undecryptable},
      {"request inside differs", entry(boxed(VelmoJSON::encode(otherRequest.toJSON()), request.id)), mac, request.id,
       key(1), Code::malformed},
      {"request JSON bad", entry(boxed(R"({"id":"abcdef"})", request.id)), mac, request.id, key(1), Code::malformed},
  };
  for (const auto& c : cases) {
    // When nothing is thrown, failure returns nullopt, which equals no code, so a case that opens
    // after all fails here too.
    EXPECT_EQ(failure([&] { SealedAlert::open(c.alert, c.macID, c.requestID, c.key); }), c.code) << c.name;
  }
}

TEST(SealedAlert, KeyIDsOfAnAlert) {
  EXPECT_EQ(SealedAlert::keyIDs(bytes("[]")), std::set<std::string>{});
  // Only the ids are collected: a repeated id counts once, unknown keys are ignored, and the boxes
  // are not decoded, since "x" is no valid Base64.
  EXPECT_EQ(SealedAlert::keyIDs(bytes(R"([{"k":"a","b":"x"},{"k":"a","b":"y"},{"b":"z","k":"b","extra":1}])")),
            (std::set<std::string>{"a", "b"}));
  // One bad entry voids the whole alert. The result is then nullopt, which callers can tell from
  // the empty set of an alert without entries.
  for (const char* bad : {"{}", "not json", "", R"([{"k":"a"}])", R"([{"k":1,"b":"x"}])", R"([null])"}) {
    EXPECT_EQ(SealedAlert::keyIDs(bytes(bad)), std::nullopt) << bad;
  }
}

TEST(SealedReply, BoundToItsRequestIDMacAndKey) {
  const auto k = key(6);
  const ReplyPayload payload{"abcdef", VelmoAnswer{VelmoAnswer::Decision::deny, std::nullopt, VelmoAnswer::Channel::icloud,
                                                   "not now"},
                             1700000000, "0123456789abcdef0123456789abcdef"};
  const auto box = SealedReply::seal(payload, mac, k);
  EXPECT_EQ(SealedReply::open(box, mac, "abcdef", k), payload);
  // Opens the box one layer lower to fix the exact plaintext: keys in sorted order, and the answer
  // field that has no value left out.
  EXPECT_EQ(text(Sealed::open(box, k, SealedReply::aad(Sealed::keyID(k), mac, "abcdef"))),
            R"({"answer":{"decision":"deny","note":"not now","via":"icloud"},"id":"abcdef",)"
            R"("rid":"0123456789abcdef0123456789abcdef","ts":1700000000})");
  EXPECT_EQ(failure([&] { SealedReply::open(box, mac, "abcdeg", k); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedReply::open(box, "ffffffff", "abcdef", k); }), Code::undecryptable);
  EXPECT_EQ(failure([&] { SealedReply::open(box, mac, "abcdef", key(7)); }), Code::undecryptable);
  // A key of the wrong length is reported as invalidKey, apart from a key of the right length that
  // does not fit the box.
  EXPECT_EQ(failure([&] { SealedReply::open(box, mac, "abcdef", key(6, 31)); }), Code::invalidKey);
  EXPECT_EQ(failure([&] { SealedReply::seal(payload, mac, key(6, 33)); }), Code::invalidKey);

  // Another purpose word in the request-id position: only that word opens it.
  const auto slotted = SealedReply::seal(payload, mac, k, "x");
  // The payload still says abcdef inside although x opened it, so open does not compare the two
  // ids as it does for an alert.
  EXPECT_EQ(SealedReply::open(slotted, mac, "x", k), payload);
  EXPECT_EQ(failure([&] { SealedReply::open(slotted, mac, payload.id, k); }), Code::undecryptable);
}

TEST(SealedReply, PayloadNeedsAllFourKeys) {
  const auto k = key(6);
  // These boxes all decrypt, so the decoding alone rejects them. A null answer counts as missing,
  // and a ts in quotes is not converted to a number.
  for (const char* plaintext : {R"({"answer":{},"ts":1,"rid":"r"})", R"({"id":"a","ts":1,"rid":"r"})",
                                R"({"id":"a","answer":null,"ts":1,"rid":"r"})", R"({"id":"a","answer":{},"rid":"r"})",
                                R"({"id":"a","answer":{},"ts":1})", R"({"id":"a","answer":{},"ts":"1","rid":"r"})",
                                R"({"id":"a","answer":"allow","ts":1,"rid":"r"})"}) {
    const auto box = Sealed::seal(bytes(plaintext), k, SealedReply::aad(Sealed::keyID(k), mac, "a"));
    EXPECT_EQ(failure([&] { SealedReply::open(box, mac, "a", k); }), Code::malformed) << plaintext;
  }
  // The answer key must be there, but its object may be empty and then equals a default
  // VelmoAnswer.
  const auto box = Sealed::seal(bytes(R"({"id":"a","answer":{},"ts":1,"rid":"r"})"), k,
                                SealedReply::aad(Sealed::keyID(k), mac, "a"));
  EXPECT_EQ(SealedReply::open(box, mac, "a", k), (ReplyPayload{"a", VelmoAnswer{}, 1, "r"}));
}

}  // namespace
}  // namespace velmo
