#include "VelmoCore/LiveActivity/APNs.h"
#include "VelmoCore/LiveActivity/APNsConfig.h"
#include "VelmoCore/LiveActivity/APNsEndpoint.h"
#include "VelmoShared/Home/PrivateFile.h"

#include "tests/Support/APNsTestSupport.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Environment = APNsConfig::Environment;
using Loaded = APNsConfig::Loaded;
using testing::repeat;
using testing::writeFile;

APNsConfig config(std::string keyPath, Environment environment = Environment::production,
                  std::string bundleID = "io.velmodassik.ios") {
  return APNsConfig(std::move(keyPath), "ABCDEFGHIJ", "0123456789", environment, std::move(bundleID));
}

TEST(APNsConfig, DecodesTheFiveKeysWithTheirDefaults) {
  const struct {
    std::string text;
    Loaded loaded;
  } cases[] = {
      {R"({"keyPath":"k.p8","keyID":"ABCDEFGHIJ","teamID":"0123456789"})", Loaded::ready(config("k.p8"))},
      {R"({"keyPath":"k.p8","keyID":"ABCDEFGHIJ","teamID":"0123456789","environment":null,"bundleID":null,"x":1})",
       Loaded::ready(config("k.p8"))},
      {R"({"keyPath":"","keyID":"ABCDEFGHIJ","teamID":"0123456789","environment":"development"})",
       Loaded::ready(config("", Environment::sandbox))},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","environment":"sandbox","bundleID":"a.b-c"})",
       Loaded::ready(config("k", Environment::sandbox, "a.b-c"))},
      // Wrong JSON types, a missing key, other letter case, not an object, not JSON.
      {R"({})", Loaded::invalid("format")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ"})", Loaded::invalid("format")},
      {R"({"keyPath":"k","keyID":1234567890,"teamID":"0123456789"})", Loaded::invalid("format")},
      {R"({"keyPath":["k"],"keyID":"ABCDEFGHIJ","teamID":"0123456789"})", Loaded::invalid("format")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","environment":"Production"})",
       Loaded::invalid("format")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","bundleID":7})", Loaded::invalid("format")},
      {R"(["keyPath"])", Loaded::invalid("format")},
      {"keyPath=k", Loaded::invalid("format")},
      // The ids and the bundle id, in that order.
      {R"({"keyPath":"k","keyID":"ABCDEFGHI","teamID":"012345678"})", Loaded::invalid("keyID")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJK","teamID":"0123456789"})", Loaded::invalid("keyID")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIj","teamID":"0123456789"})", Loaded::invalid("keyID")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789x","bundleID":""})", Loaded::invalid("teamID")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","bundleID":""})", Loaded::invalid("bundleID")},
      {R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","bundleID":"io_app"})",
       Loaded::invalid("bundleID")},
  };
  for (const auto& c : cases) EXPECT_EQ(APNsConfig::decode(c.text), c.loaded) << c.text;
}

TEST(APNsConfig, IdsAndBundleIDsByTheirBytes) {
  EXPECT_TRUE(APNsConfig::isAppleID("A1B2C3D4E5"));
  EXPECT_FALSE(APNsConfig::isAppleID("A1B2C3D4E\u00c9"));  // 11 bytes
  EXPECT_FALSE(APNsConfig::isAppleID("A1B2C3D4-5"));
  EXPECT_TRUE(APNsConfig::isBundleID(repeat(".", 155)));
  EXPECT_FALSE(APNsConfig::isBundleID(repeat("a", 156)));
  EXPECT_FALSE(APNsConfig::isBundleID("io.\u00e9"));
  EXPECT_EQ(config("k").topic(), "io.velmodassik.ios.push-type.liveactivity");
}

TEST(APNsConfig, WritesAllFiveKeysAndDevelopmentAsSandbox) {
  const auto loaded =
      APNsConfig::decode(R"({"keyPath":"k","keyID":"ABCDEFGHIJ","teamID":"0123456789","environment":"development"})");
  ASSERT_TRUE(loaded.config());
  EXPECT_EQ(loaded.config()->toJSON().dump(),
            R"({"bundleID":"io.velmodassik.ios","environment":"sandbox","keyID":"ABCDEFGHIJ","keyPath":"k",)"
            R"("teamID":"0123456789"})");
  EXPECT_EQ(APNsConfig::decode(loaded.config()->toJSON().dump()), loaded);
}

TEST(APNsConfig, LoadsTheFileOfTheHomeFolder) {
  testing::TemporaryHome temporary;
  const fs::path home = temporary.home();
  EXPECT_EQ(APNsConfig::load(home), Loaded::missing());
  fs::create_directories(home / "apns.json");
  EXPECT_EQ(APNsConfig::load(home), Loaded::invalid("unreadable"));
  fs::remove(home / "apns.json");
  writeFile(home / "apns.json", R"({"keyPath":"k.p8","keyID":"abc","teamID":"ABCDEFGHIJ"})");
  EXPECT_EQ(APNsConfig::load(home), Loaded::invalid("keyID"));
  writeFile(home / "apns.json", R"({"keyPath":"k.p8","keyID":"ABCDEFGHIJ","teamID":"0123456789"})");
  EXPECT_EQ(APNsConfig::load(home), Loaded::ready(config("k.p8")));
}

TEST(APNsConfig, KeyFileLocations) {
  const fs::path home = "/hub/home";
  std::string login;
  std::string loginHome;
  if (const passwd* entry = ::getpwuid(::getuid())) {
    login = entry->pw_name;
    loginHome = entry->pw_dir;
  }
  ASSERT_FALSE(login.empty());
  const struct {
    std::string keyPath;
    fs::path url;
  } cases[] = {
      {"~", loginHome},
      {"~/keys/AuthKey.p8", loginHome + "/keys/AuthKey.p8"},
      {"~" + login + "/k.p8", loginHome + "/k.p8"},
      {"~no-such-user-velmo/k.p8", "/hub/home/~no-such-user-velmo/k.p8"},
      {"/etc/keys/k.p8", "/etc/keys/k.p8"},
      {"keys/k.p8", "/hub/home/keys/k.p8"},
      {"", "/hub/home"},
  };
  for (const auto& c : cases) EXPECT_EQ(config(c.keyPath).keyURL(home), c.url) << c.keyPath;
}

TEST(APNsConfig, LoadsOnlyAP256PrivateKeyInPEM) {
  testing::TemporaryHome temporary;
  const fs::path home = temporary.home();
  writeFile(home / "damaged.p8", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMG\n-----END PRIVATE KEY-----\n");
  writeFile(home / "latin1.p8", "\xe9t\xe9");
  using Kind = APNs::KeyError::Kind;
  const struct {
    fs::path file;
    std::optional<Kind> error;
  } cases[] = {
      {testing::apnsKey("apns-p256.p8"), std::nullopt},
      {testing::apnsKey("apns-p256-sec1.pem"), std::nullopt},
      {testing::apnsKey("apns-rsa.p8"), Kind::notAKey},
      {testing::apnsKey("apns-p384.p8"), Kind::notAKey},
      {testing::apnsKey("apns-p256-public.pem"), Kind::notAKey},
      // No passphrase is asked for: the load fails at once instead of waiting on the terminal.
      {testing::apnsKey("apns-p256-encrypted.p8"), Kind::notAKey},
      {home / "damaged.p8", Kind::notAKey},
      {home / "latin1.p8", Kind::unreadable},
      {home / "missing.p8", Kind::unreadable},
      {home, Kind::unreadable},
      {config("").keyURL(home), Kind::unreadable},
  };
  for (const auto& c : cases) {
    try {
      APNs::loadKey(c.file);
      EXPECT_FALSE(c.error) << c.file;
    } catch (const APNs::KeyError& error) {
      EXPECT_EQ(std::optional(error.kind()), c.error) << c.file;
    }
  }
}

TEST(APNsConfig, RefusesAKeyAnotherUserOwnsOrMayWriteAndSaysSo) {
  testing::TemporaryHome temporary;
  const fs::path home = temporary.home();
  std::vector<std::string> said;
  PrivateFile::reportIgnoredFiles([&said](std::string_view message) { said.emplace_back(message); });
  const fs::path key = home / "keys" / "k.p8";
  // The file a link leads to is the one judged.
  const fs::path link = home / "AuthKey.p8";
  fs::create_directories(key.parent_path());
  fs::create_symlink(key, link);
  const auto loads = [](const fs::path& file) {
    try {
      APNs::loadKey(file);
      return true;
    } catch (const APNs::KeyError& error) {
      EXPECT_EQ(error.kind(), APNs::KeyError::Kind::unreadable) << file;
      return false;
    }
  };
  for (const auto& c : testing::untrustedCases()) {
    if (c.otherOwner && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "not root: a key of another user cannot be made here";
      continue;
    }
    fs::remove(key);
    fs::copy_file(testing::apnsKey("apns-p256.p8"), key);
    // Readable by others is the user's choice, as for apns.json.
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    EXPECT_TRUE(loads(key) && loads(link)) << c.why;
    ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    }
    said.clear();
    EXPECT_FALSE(loads(key)) << c.why;
    EXPECT_FALSE(loads(link)) << c.why;
    // Said once for each name; again only after the file was trusted in between, as at the
    // start of the next case.
    EXPECT_FALSE(loads(key)) << c.why;
    EXPECT_EQ(said, (std::vector<std::string>{"ignoring " + key.string() + ": " + c.why,
                                              "ignoring " + link.string() + ": " + c.why}));
  }
  PrivateFile::reportIgnoredFiles({});
}

TEST(APNsEndpoint, AppleHostUnlessTheSettingNamesAnother) {
  using Endpoint = APNsEndpoint;
  EXPECT_EQ(Endpoint::fromEnvironment({}, Environment::production), (Endpoint{"api.push.apple.com", 443, {}}));
  EXPECT_EQ(Endpoint::fromEnvironment({}, Environment::sandbox), (Endpoint{"api.sandbox.push.apple.com", 443, {}}));
  EXPECT_EQ(Endpoint::fromEnvironment({{"VELMO_APNS_HOST", "localhost:8443"}, {"VELMO_APNS_CA", "/t/ca.pem"}},
                                      Environment::production),
            (Endpoint{"localhost", 8443, fs::path("/t/ca.pem")}));
  EXPECT_EQ(Endpoint::fromEnvironment({{"VELMO_APNS_HOST", "localhost:0"}, {"VELMO_APNS_CA", ""}}, Environment::sandbox),
            (Endpoint{"api.sandbox.push.apple.com", 443, {}}));
  const struct {
    std::string text;
    std::optional<Endpoint> endpoint;
  } cases[] = {
      {"127.0.0.1", Endpoint{"127.0.0.1", 443, {}}},
      {"[::1]:9", Endpoint{"[::1]", 9, {}}},
      {"[::1]", Endpoint{"[::1]", 443, {}}},
      {"", std::nullopt},
      {":443", std::nullopt},
      {"host:", std::nullopt},
      {"host:+1", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:1:2", std::nullopt},
      {"user@host", std::nullopt},
      {"host/path", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[]:1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Endpoint::parse(c.text), c.endpoint) << c.text;
}

}  // namespace
}  // namespace velmo
