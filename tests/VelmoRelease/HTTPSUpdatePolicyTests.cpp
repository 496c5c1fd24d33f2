/*
 * Runs signed manifests and source addresses through the update check and compares each answer
 * with an expected string. `resigned` changes the build 42 manifest and signs it again; `judged`
 * hands a manifest to the check and turns the verdict or the caught refusal into one string, so
 * that a table can hold every kind of outcome side by side. The defaults of `judged` stand for an
 * installed build 41 on system 6.1.0, which is offered the download, and the rows depart from
 * there. `isAllowed` and `minimumVersion` are also asked directly.
 */
#include "VelmoRelease/HTTPSUpdatePolicy.h"

#include "tests/VelmoRelease/ReleaseTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmo {
namespace {

using testing::signedManifest;
using testing::testKey;
using testing::testPublicKey;

// Same host as the URL in `signedManifest()`, and neither writes a port, so the default source
// passes the comparison of the two addresses.
constexpr std::string_view from = "https://u.test/updates/latest.json";
// Exactly the "6.1" that `signedManifest()` asks for: the default system sits on the boundary and
// still counts as new enough.
constexpr OperatingSystemVersion system610{6, 1, 0};

// The check's answer: the verdict's URL, "up to date", or the refusal's reason.
std::string judged(const SignedUpdateManifest& manifest, std::string_view source = from, std::int64_t current = 41,
                   OperatingSystemVersion os = system610, bool allowsLocalHTTP = false) {
  // A refusal arrives as an exception and is caught here, so that a refused row becomes a string
  // like the others and does not end the test while its table is being built.
  try {
    const auto verdict = HTTPSUpdatePolicy::check(manifest, source, current, os, testPublicKey(), allowsLocalHTTP);
    // `download` is read only when the verdict is not "up to date". The word in front keeps a URL
    // apart from a refusal's reason in the tables.
    return verdict.isUpToDate() ? "up to date" : "download " + *verdict.download;
  } catch (const HTTPSUpdatePolicy::Refusal& refusal) {
    // The reason and the exception's own message must agree, whichever of the two a caller shows.
    // Every refusal that passes through `judged` is checked for this.
    EXPECT_EQ(refusal.reason, refusal.what());
    return refusal.reason;
  }
}

// The manifest changed, then signed again, so that only the change is judged.
SignedUpdateManifest resigned(const std::function<void(SignedUpdateManifest&)>& change) {
  // The signature covers the other fields, so a changed URL or digest without a new signature
  // would end as "bad signature" before its own step was reached.
  SignedUpdateManifest manifest = signedManifest();
  change(manifest);
  return manifest.signedWith(testKey());
}

TEST(HTTPSUpdatePolicy, AdmitsHTTPSWithAHostAndLocalHTTPOnlyWhenAllowed) {
  struct Case {
    const char* url;
    bool strict;  // local HTTP not allowed
    bool local;   // local HTTP allowed
  } cases[] = {
      {"https://u.test/updates/latest.json", true, true},
      {"https://127.0.0.1:8443/x", true, true},
      {"HTTPS://u.test/x", false, false},
      {"Https://u.test/x", false, false},
      {"https:///nohost", false, false},
      {"http://localhost/x", false, true},
      {"http://127.0.0.1:8080/x", false, true},
      {"http://LOCALHOST/x", false, false},
      {"http://127.0.0.2/x", false, false},
      {"http://u.test/x", false, false},
      {"http://[::1]/x", false, false},
      {"HTTP://127.0.0.1/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///etc/passwd", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  // Each URL is asked under both settings, so a row also shows that allowing local HTTP takes
  // nothing away from what https already permits.
  for (const auto& c : cases) {
    EXPECT_EQ(HTTPSUpdatePolicy::isAllowed(c.url, false), c.strict) << c.url;
    EXPECT_EQ(HTTPSUpdatePolicy::isAllowed(c.url, true), c.local) << c.url;
  }
}

// Each row fails the check at its step and at no earlier one: the reasons come in step order.
TEST(HTTPSUpdatePolicy, EveryReasonInTheOrderOfItsStep) {
  const auto with = [](auto change) { return resigned(change); };
  // The number in `step` is the step that must answer. A row named "8 before 10" carries two
  // faults, here build 42 against an installed 43 and an unreadable minimumOS, and the lower
  // step's reason must win. For the manifest's build 42, an installed 43 is a downgrade, 42 is up
  // to date and 41 gets the download.
  struct Case {
    const char* step;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"1 source", judged(signedManifest(), "http://u.test/updates/latest.json"), "manifest not over https"},
      {"1 source, local", judged(signedManifest(), "http://localhost/updates/latest.json"), "manifest not over https"},
      {"1 before 2", judged(with([](auto& m) { m.signature = "x"; }), "HTTPS://u.test/latest.json"),
       "manifest not over https"},
      {"2 signature", judged([] { auto m = signedManifest(); m.notes = "changed"; return m; }()), "bad signature"},
      {"3 not a URL", judged(with([](auto& m) { m.url = "::"; })), "zip not over https"},
      {"3 http", judged(with([](auto& m) { m.url = "http://u.test/updates/VelmoDassik-1.3-42.zip"; })),
       "zip not over https"},
      {"3 before 4", judged(with([](auto& m) { m.url = "http://other.test/VelmoDassik-1.3-42.zip"; })),
       "zip not over https"},
      {"4 host", judged(with([](auto& m) { m.url = "https://other.test/updates/VelmoDassik-1.3-42.zip"; })),
       "zip on another host"},
      {"4 host case", judged(with([](auto& m) { m.url = "https://U.test/updates/VelmoDassik-1.3-42.zip"; })),
       "zip on another host"},
      {"5 port written only for the zip", judged(with([](auto& m) { m.url = "https://u.test:443/VelmoDassik-1.3-42.zip"; })),
       "zip on another host"},
      {"5 port written only for the manifest",
       judged(signedManifest(), "https://u.test:443/updates/latest.json"), "zip on another host"},
      {"5 other port", judged(with([](auto& m) { m.url = "https://u.test:8443/VelmoDassik-1.3-42.zip"; }),
                              "https://u.test:9443/latest.json"),
       "zip on another host"},
      {"4 before 6", judged(with([](auto& m) { m.url = "https://other.test/"; })), "zip on another host"},
      {"6 file name", judged(with([](auto& m) { m.url = "https://u.test/updates/"; })), "bad file name"},
      {"6 dot", judged(with([](auto& m) { m.url = "https://u.test/.VelmoDassik-1.3-42.zip"; })), "bad file name"},
      {"6 escaped slash", judged(with([](auto& m) { m.url = "https://u.test/x%2FVelmoDassik-1.3-42.zip"; })),
       "bad file name"},
      {"6 before 7", judged(with([](auto& m) { m.url = "https://u.test/x.tar"; m.sha256 = "bad"; })), "bad file name"},
      {"7 another build's archive", judged(with([](auto& m) { m.url = "https://u.test/VelmoDassik-1.3-41.zip"; })),
       "bad sha256"},
      {"7 no build in the name", judged(with([](auto& m) { m.url = "https://u.test/update.zip"; })), "bad sha256"},
      {"7 short", judged(with([](auto& m) { m.sha256 = std::string(63, 'a'); })), "bad sha256"},
      {"7 long", judged(with([](auto& m) { m.sha256 = std::string(65, 'a'); })), "bad sha256"},
      {"7 not hex", judged(with([](auto& m) { m.sha256 = std::string(63, 'a') + "g"; })), "bad sha256"},
      {"7 before 8", judged(with([](auto& m) { m.sha256 = ""; }), from, 50), "bad sha256"},
      {"8 downgrade", judged(signedManifest(), from, 43), "downgrade refused (build 42)"},
      {"8 before 10", judged(with([](auto& m) { m.minimumOS = "x"; }), from, 43), "downgrade refused (build 42)"},
      {"9 up to date", judged(signedManifest(), from, 42), "up to date"},
      {"9 before 10", judged(with([](auto& m) { m.minimumOS = "not a version"; }), from, 42), "up to date"},
      {"10 letter", judged(with([](auto& m) { m.minimumOS = "x"; })), "bad minimumOS"},
      {"10 empty", judged(with([](auto& m) { m.minimumOS = ""; })), "bad minimumOS"},
      {"10 four numbers", judged(with([](auto& m) { m.minimumOS = "6.1.0.1"; })), "bad minimumOS"},
      {"11 newer system needed", judged(with([](auto& m) { m.minimumOS = "6.1.1"; })), "needs Linux 6.1.1"},
      {"11 as written", judged(with([](auto& m) { m.minimumOS = "7..0"; })), "needs Linux 7..0"},
      {"12 download", judged(signedManifest()), "download https://u.test/updates/VelmoDassik-1.3-42.zip"},
      {"12 upper-case digest",
       judged(with([](auto& m) { m.sha256 = std::string(64, 'A'); })), "download https://u.test/updates/VelmoDassik-1.3-42.zip"},
      {"12 ports both written",
       judged(with([](auto& m) { m.url = "https://u.test:8443/VelmoDassik-1.3-42.zip"; }), "https://u.test:8443/l.json"),
       "download https://u.test:8443/VelmoDassik-1.3-42.zip"},
      {"12 local HTTP allowed",
       judged(with([](auto& m) { m.url = "http://127.0.0.1:8080/VelmoDassik-1.3-42.zip"; }),
              "http://127.0.0.1:8080/latest.json", 41, system610, true),
       "download http://127.0.0.1:8080/VelmoDassik-1.3-42.zip"},
  };
  // The answers were worked out while the table was built; this loop just compares them. `step`
  // names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.step;
}

// Parts are compared from the left: "5.99.99" runs on 6.0.0, while "7" does not run on 6.99.99.
// Missing parts count as 0 and empty ones are skipped, so "13..2" means 13.2.0 and needs more than
// 13.1.9. A sign is read as part of the number: "+6.-1" is 6, -1, 0, which lies below 6.0.0.
TEST(HTTPSUpdatePolicy, TheLowestSystemVersionAgainstTheRunningOne) {
  struct Case {
    const char* minimumOS;
    OperatingSystemVersion system;
    bool runs;
  } cases[] = {
      {"14", {14, 0, 0}, true},      {"14.1", {14, 0, 5}, false}, {"14.0.5", {14, 0, 5}, true},
      {"13..2", {13, 2, 0}, true},   {"13..2", {13, 1, 9}, false}, {"6.1.", {6, 1, 0}, true},
      {"+6.-1", {6, 0, 0}, true},    {"5.99.99", {6, 0, 0}, true}, {"6.0.1", {6, 0, 0}, false},
      {"7", {6, 99, 99}, false},
  };
  for (const auto& c : cases) {
    const auto m = resigned([&](auto& manifest) { manifest.minimumOS = c.minimumOS; });
    // The refusal repeats minimumOS as the manifest wrote it, not the version read from it:
    // "13..2" stays "13..2" in the message.
    EXPECT_EQ(judged(m, from, 41, c.system), c.runs ? "download " + m.url : "needs Linux " + std::string(c.minimumOS))
        << c.minimumOS;
  }
  EXPECT_EQ(HTTPSUpdatePolicy::minimumVersion("13..2"), (OperatingSystemVersion{13, 2, 0}));
  EXPECT_EQ(HTTPSUpdatePolicy::minimumVersion("-1"), (OperatingSystemVersion{-1, 0, 0}));
  // No number at all, a letter, a fourth part, a blank within, a hex prefix and a number too large
  // for its type all give no version, rather than a partial or a clipped one.
  for (const char* bad : {"", ".", "a", "1.a", "1.2.3.4", "1 .2", "0x1", "99999999999999999999"}) {
    EXPECT_EQ(HTTPSUpdatePolicy::minimumVersion(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace velmo
