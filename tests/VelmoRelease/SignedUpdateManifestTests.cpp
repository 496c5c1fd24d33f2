/*
 * Follows an update manifest from its fields to the files on the update site. Six fields give the
 * canonical bytes, the signing key signs them, and the encoded form must verify again after it is
 * decoded. Further tests damage one thing at a time, a field, the signature, a key or the JSON,
 * and expect a failed verification or a particular exception. The last test writes the archive and
 * its manifest into a folder as a site would serve them.
 */
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "tests/Support/TemporaryHome.h"
#include "tests/VelmoRelease/ReleaseTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <regex>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::signedManifest;
using testing::testKey;
using testing::testPublicKey;

// As a string, the bytes can be compared with a literal and are readable when a test fails.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(SignedUpdateManifest, TheCanonicalBytesAreTheSixFieldsSortedAndCompact) {
  const SignedUpdateManifest manifest{"1.3", 42, "https://u.test/a/b.zip", "ab", "6.1", "Line \"one\"\n\\ \u00e9/\x01",
                                      "ignored"};
  EXPECT_EQ(text(manifest.canonicalBytes()),
            "{\"build\":42,\"minimumOS\":\"6.1\",\"notes\":\"Line \\\"one\\\"\\n\\\\ \u00e9/\\u0001\",\"sha256\":\"ab\","
            "\"url\":\"https://u.test/a/b.zip\",\"version\":\"1.3\"}");
  // The signature is not part of the bytes it signs, so changing it must leave them the same.
  SignedUpdateManifest other = manifest;
  other.signature = "another";
  EXPECT_EQ(other.canonicalBytes(), manifest.canonicalBytes());
}

TEST(SignedUpdateManifest, ASignatureIs86URLSafeCharactersThatVerifyFromTheFileForm) {
  const SignedUpdateManifest manifest = signedManifest();
  // An Ed25519 signature is 64 bytes, or 512 bits. At 6 bits a character that takes 86 characters,
  // written without padding.
  EXPECT_TRUE(std::regex_match(manifest.signature, std::regex("[A-Za-z0-9_-]{86}"))) << manifest.signature;
  EXPECT_TRUE(manifest.hasValidSignature(testPublicKey()));
  // The file form: every field, sorted, pretty-printed, "/" as it is; read back, it verifies.
  const std::string file = manifest.encoded();
  EXPECT_NE(file.find("\"url\" : \"https://u.test/updates/VelmoDassik-1.3-42.zip\""), std::string::npos) << file;
  EXPECT_LT(file.find("\"build\""), file.find("\"minimumOS\""));
  EXPECT_LT(file.find("\"sha256\""), file.find("\"signature\""));
  const auto read = SignedUpdateManifest::decode(file);
  EXPECT_EQ(read, manifest);
  EXPECT_TRUE(read.hasValidSignature(testPublicKey()));
  // The order of keys on the server is of no account.
  nlohmann::json reordered = nlohmann::json::parse(file);
  std::string shuffled = "{";
  for (const char* key : {"version", "signature", "url", "notes", "build", "sha256", "minimumOS"}) {
    // The text starts as "{", one character long, so the comma is left out before the first key
    // alone.
    if (shuffled.size() > 1) shuffled += ",";
    shuffled += "\"" + std::string(key) + "\":" + reordered[key].dump();
  }
  // A key the manifest does not know is ignored and does not disturb the signature, because the
  // canonical bytes are built again from the known fields.
  EXPECT_TRUE(SignedUpdateManifest::decode(shuffled + ",\"more\":1}").hasValidSignature(testPublicKey()));
}

TEST(SignedUpdateManifest, AnyChangeOfAFieldOrTheSignatureFailsVerification) {
  // Each entry makes one change. The one at character 40 picks a letter that surely differs from
  // the one there, and it falls where all 6 bits belong to the signature; the last of the 86
  // characters carries just 2.
  const std::vector<std::function<void(SignedUpdateManifest&)>> changes = {
      [](auto& m) { m.version = "1.4"; },
      [](auto& m) { m.build = 43; },
      [](auto& m) { m.url = "https://u.test/updates/VelmoDassik-1.3-42.zip?"; },
      [](auto& m) { m.sha256[0] = 'b'; },
      [](auto& m) { m.minimumOS = "6.2"; },
      [](auto& m) { m.notes += " "; },
      // Another signature that looks like one: the manifest's own under another key.
      [](auto& m) {
        std::vector<std::uint8_t> seed(32, 7);
        m = m.signedWith(*Crypto::Ed25519SigningKey::fromRaw(seed));
      },
      [](auto& m) { m.signature[40] = m.signature[40] == 'A' ? 'B' : 'A'; },
      [](auto& m) { m.signature.pop_back(); },
      [](auto& m) { m.signature += "AA"; },
      [](auto& m) { m.signature = ""; },
      [](auto& m) { m.signature = "not base64 at all!"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // A fresh manifest each round, so that the changes do not add up and each must fail by itself.
    SignedUpdateManifest changed = signedManifest();
    changes[i](changed);
    EXPECT_FALSE(changed.hasValidSignature(testPublicKey())) << "change " << i;
  }
}

TEST(SignedUpdateManifest, TheStandardAlphabetVerifiesWithOrWithoutPadding) {
  SignedUpdateManifest manifest = signedManifest();
  std::string standard = manifest.signature;
  // The two Base64 alphabets differ in these two characters alone, so swapping them turns the
  // URL-safe signature into the standard form.
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  for (const std::string& form : {standard, standard + "==", manifest.signature + "=="}) {
    manifest.signature = form;
    EXPECT_TRUE(manifest.hasValidSignature(testPublicKey())) << form;
  }
  // 86 characters and two "=" make 88, a multiple of four. A third "=" is more padding than the
  // length allows, and the signature is refused.
  manifest.signature = standard + "===";
  EXPECT_FALSE(manifest.hasValidSignature(testPublicKey()));
}

// The public key is read more strictly than a signature: standard alphabet, padding included,
// nothing around it. 32 bytes make 44 characters, the last one "=", so cutting the key to 43
// removes just the padding and is still refused. A bad key gives false and does not throw.
TEST(SignedUpdateManifest, APublicKeyThatIsNotOneVerifiesNothing) {
  const SignedUpdateManifest manifest = signedManifest();
  const auto raw = testKey().publicKey();
  const std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
  auto longer = bytes;
  longer.push_back(0);
  const std::string key = testPublicKey();
  for (const std::string& bad :
       {Base64::encode(std::span(bytes).first(31)), Base64::encode(longer), key.substr(0, 43), " " + key, key + "\n",
        Base64::encodeURL(bytes), std::string("not base64"), std::string()}) {
    EXPECT_FALSE(manifest.hasValidSignature(bad)) << bad;
  }
}

TEST(SignedUpdateManifest, DecodingNeedsAllSevenKeysWithTheirTypes) {
  const nlohmann::json whole = nlohmann::json::parse(signedManifest().encoded());
  // The loop walks `whole` and changes copies, so erasing a key cannot upset the iteration.
  for (const auto& [key, value] : whole.items()) {
    nlohmann::json missing = whole;
    missing.erase(key);
    EXPECT_THROW(SignedUpdateManifest::decode(missing.dump()), DecodeError) << key;
    nlohmann::json mistyped = whole;
    // `build` is the one number among the seven, so it gets a string and the others get a number.
    // Neither is converted: "42" is not taken for 42.
    mistyped[key] = key == "build" ? nlohmann::json("42") : nlohmann::json(42);
    EXPECT_THROW(SignedUpdateManifest::decode(mistyped.dump()), DecodeError) << key;
  }
  // Text that is not JSON and JSON that is not an object must both end as a DecodeError, so that a
  // caller has one type to catch.
  for (const char* damaged : {"", "[]", "{", "null"}) {
    EXPECT_THROW(SignedUpdateManifest::decode(damaged), DecodeError) << damaged;
  }
}

TEST(SignedUpdateManifest, TheSigningKeyFileIsTrimmedBase64OfThirtyTwoBytes) {
  testing::TemporaryHome folder;
  const std::string key = Base64::encode(testing::testSeed());
  // Every call writes the same file anew, so each form of the key is read from disk as a real key
  // file would be.
  const auto load = [&](std::string_view contents) {
    testing::writeFile(folder / "key", contents);
    return SignedUpdateManifest::loadKey(folder / "key");
  };
  // Blanks and line ends around the key are dropped; a blank inside it, in the next list, is
  // refused.
  for (const std::string& good : {key, key + "\n", " \t" + key + "\r\n\n"}) {
    EXPECT_EQ(load(good).publicKey(), testKey().publicKey()) << good;
  }
  const std::vector<std::uint8_t> seed = testing::testSeed();
  auto longer = seed;
  longer.push_back(1);
  // Lengths of 31 and 33 bytes stand on either side of the right one. The 5000 letters are
  // well-formed Base64 but stand for 3750 bytes.
  for (const std::string& bad : {Base64::encode(std::span(seed).first(31)), Base64::encode(longer),
                                 key.substr(0, 43), Base64::encodeURL(seed), key.substr(0, 20) + " " + key.substr(20),
                                 std::string(), std::string(5000, 'A')}) {
    EXPECT_THROW(load(bad), SignedUpdateManifest::KeyError) << bad;
  }
  // A file that cannot be read is a file system error, distinct from the KeyError for a file with
  // the wrong contents.
  EXPECT_THROW(SignedUpdateManifest::loadKey(folder / "missing"), fs::filesystem_error);
}

TEST(SignedUpdateManifest, TheSiteFilesAreTheArchiveAndItsSignedManifest) {
  testing::TemporaryHome folder;
  testing::writeFile(folder / "build.zip", "the archive");
  // Neither `site` nor `updates` is made here first; writing the site files has to manage without
  // them.
  const fs::path site = folder / "site" / "updates";
  const auto written = SignedUpdateManifest::writeSiteFiles(folder / "build.zip", "1.3", 42, "6.1", "Fixes.",
                                                            "https://u.test/updates", testKey(), site);
  // The archive's name is built from version and build, and the base has no "/" at its end here.
  // The second call adds one and must get the same URL.
  EXPECT_EQ(written.url, "https://u.test/updates/VelmoDassik-1.3-42.zip");
  EXPECT_EQ(written.sha256, FileDigest::sha256(folder / "build.zip"));
  EXPECT_EQ(written.unsignedFields(),
            (SignedUpdateManifest::Unsigned{"1.3", 42, written.url, written.sha256, "6.1", "Fixes."}));
  EXPECT_TRUE(written.hasValidSignature(testPublicKey()));
  EXPECT_EQ(testing::contents(site / "VelmoDassik-1.3-42.zip"), "the archive");
  // The served file is the encoded form byte for byte, so what was returned and what is published
  // cannot differ.
  EXPECT_EQ(testing::contents(site / "latest.json"), written.encoded());

  // Again for the same build: both replaced, and each signature verifies.
  testing::writeFile(folder / "build.zip", "the archive, rebuilt");
  const auto again = SignedUpdateManifest::writeSiteFiles(folder / "build.zip", "1.3", 42, "6.1", "Fixes.",
                                                          "https://u.test/updates/", testKey(), site);
  EXPECT_EQ(again.url, written.url);
  EXPECT_TRUE(again.hasValidSignature(testPublicKey()));
  EXPECT_EQ(testing::contents(site / "VelmoDassik-1.3-42.zip"), "the archive, rebuilt");
  EXPECT_EQ(SignedUpdateManifest::decode(testing::contents(site / "latest.json")), again);
  // Two entries, the archive and latest.json: writing the same build again replaces them and
  // leaves nothing else behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(site), fs::directory_iterator()), 2);

  // A name the URL cannot hold as it is goes in escaped.
  const auto spaced = SignedUpdateManifest::writeSiteFiles(folder / "build.zip", "1.3 beta", 43, "6.1", "",
                                                           "https://u.test:8443/updates?c=1", testKey(), site);
  // The blank becomes %20 in the URL while the file on disk keeps it. The name goes at the end of
  // the base's path, ahead of the query, which stays last.
  EXPECT_EQ(spaced.url, "https://u.test:8443/updates/VelmoDassik-1.3%20beta-43.zip?c=1");
  EXPECT_TRUE(fs::exists(site / "VelmoDassik-1.3 beta-43.zip"));

  // No scheme, no host, and nothing at all: no usable download address can be made from any of
  // these bases.
  for (const char* base : {"u.test/updates", "https:///updates", ""}) {
    EXPECT_THROW(SignedUpdateManifest::writeSiteFiles(folder / "build.zip", "1.3", 44, "6.1", "", base, testKey(), site),
                 std::invalid_argument)
        << base;
  }
  // A refused base must leave no archive for build 44 in the site's folder.
  EXPECT_FALSE(fs::exists(site / "VelmoDassik-1.3-44.zip"));
}

}  // namespace
}  // namespace velmo
