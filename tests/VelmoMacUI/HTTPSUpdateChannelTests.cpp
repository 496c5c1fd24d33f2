/*
 * Drives the update channel against a local HTTPS server and checks what each refresh returns,
 * requests and leaves in the mirror folder. publish() writes and routes a signed build, serve()
 * bends single routes to provoke failures, and refresh() runs one check to its end on the test's
 * event loop. Every refresh uses a new channel object, so what one check passes to the next lies
 * in the mirror: the time of the last check, the manifest and the archives. Time stands still
 * unless a test moves `now`.
 */
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"

#include "Platform/URLSession/URLSession.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/UpdateServer.h"
#include "tests/VelmoRelease/ReleaseTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace velmo {

// GoogleTest finds this by argument lookup when an assertion fails, so it has to stay in the
// namespace of the type. The branches need `if constexpr` because build, reason and cause exist
// only in some of the alternatives, and a plain `if` would not compile.
void PrintTo(const HTTPSRefreshOutcome& outcome, std::ostream* out) {
  std::visit(
      [out](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, HTTPSRefreshOutcome::Ready>) *out << "ready(" << value.build << ")";
        if constexpr (std::is_same_v<T, HTTPSRefreshOutcome::Rejected>) {
          *out << "rejected(\"" << value.reason << "\", \"" << value.cause << "\")";
        }
        if constexpr (std::is_same_v<T, HTTPSRefreshOutcome::Skipped>) *out << "skipped";
        if constexpr (std::is_same_v<T, HTTPSRefreshOutcome::UpToDate>) *out << "upToDate";
      },
      outcome.value);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = HTTPSUpdateChannel::Outcome;
using ::testing::IsEmpty;

Outcome ready(std::int64_t build) { return {Outcome::Ready{build}}; }
Outcome rejected(std::string reason) { return {Outcome::Rejected{std::move(reason)}}; }
const Outcome skipped{Outcome::Skipped{}};
const Outcome upToDate{Outcome::UpToDate{}};

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> out;
  // A missing folder counts as empty, since directory_iterator would throw on it.
  if (!fs::exists(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

class HTTPSUpdateChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, so the empty `server` is not
    // dereferenced.
    if (!testing::UpdateServer::installed()) GTEST_SKIP() << "python3 is not installed";
    server.emplace();
    publish("1.4.0", 140);
  }

  // What `velmo-release site` writes for the build, served under /updates/.
  SignedUpdateManifest publish(const std::string& version, std::int64_t build) {
    const fs::path zip = work / "build.zip";
    // The build number is part of the bytes, so archives of different builds have different
    // digests, while publishing 140 twice gives the same archive again.
    testing::writeFile(zip, "the archive of build " + std::to_string(build));
    const auto manifest = SignedUpdateManifest::writeSiteFiles(zip, version, build, "1", "Notes.", server->url("/updates"),
                                                               testing::testKey(), site);
    // Must be set before serve(), which builds the archive's route from it. Version 1.4.0 and
    // build 140 give VelmoDassik-1.4.0-140.zip.
    zipName = "VelmoDassik-" + version + "-" + std::to_string(build) + ".zip";
    serve({});
    return manifest;
  }
  // The site's two files, with changes to the table on top.
  void serve(const nlohmann::json& changes) {
    nlohmann::json table = {{"/updates/latest.json", {{"file", (site / "latest.json").string()}}},
                            {"/updates/" + zipName, {{"file", (site / zipName).string()}}}};
    // serve({}) passes a null value, not an empty object, and update() would throw on null. The
    // update replaces whole entries by path: a change of {"status", 404} for the archive drops its
    // "file" and leaves the manifest's route alone.
    if (changes.is_object()) table.update(changes);
    server->route(table);
  }

  // The clock reads the fixture's `now` at each call, so a test moves time by changing that field.
  HTTPSUpdateChannel channel(std::string manifestURL = {}) {
    return HTTPSUpdateChannel{.mirror = mirror,
                              .manifestURL = manifestURL.empty() ? server->url("/updates/latest.json") : manifestURL,
                              .publicKey = testing::testPublicKey(),
                              .allowsLocalHTTP = false,
                              .interval = 6h,
                              .osVersion = {6, 1, 0},
                              .transport = transport,
                              .now = [this] { return now; }};
  }

  Outcome refresh(bool force = false, std::int64_t currentBuild = 139, const std::string& manifestURL = {}) {
    auto call = loop.start(channel(manifestURL).refresh(currentBuild, force));
    // The call makes progress only while the loop runs, and its value may be read only once it is
    // done.
    EXPECT_TRUE(testing::runUntil(loop.io, [&] { return call.done(); }));
    return call.value();
  }

  std::string lastCheckText() const { return testing::contents(mirror / ".last-check"); }
  // What a refresh that did not end ready leaves: no latest.json and no temporary file.
  void expectNoManifestNorTemporaries() const {
    for (const auto& name : namesIn(mirror)) {
      EXPECT_NE(name, "latest.json");
      EXPECT_FALSE(name.ends_with(".tmp")) << name;
    }
  }

  testing::TemporaryHome work;
  fs::path site = work / "site";
  fs::path mirror = work / "caches" / "https-channel";
  std::string zipName;
  std::optional<testing::UpdateServer> server;
  testing::Loop loop;
  // Members are built in the order of declaration: the session takes the loop's executor and the
  // transport takes the session, so these three must stay in this order.
  URLSession session{loop.executor(), Clock::system(), URLSessionConfiguration{testing::UpdateServer::certificate()}};
  std::shared_ptr<const UpdateTransport> transport = std::make_shared<URLSessionTransport>(session);
  // A quarter of a second has an exact binary form, so it shows that fractions survive being
  // written and read: the text is 1750000000.25.
  HTTPSUpdateChannel::Date now = std::chrono::system_clock::from_time_t(1'750'000'000) + 250ms;
};

TEST_F(HTTPSUpdateChannelTest, AFirstRefreshFillsTheMirrorAndTheNextOneWaitsForTheInterval) {
  EXPECT_EQ(refresh(), ready(140));
  EXPECT_EQ(namesIn(mirror), (std::set<std::string>{".last-check", "latest.json", zipName}));
  const auto latest = nlohmann::json::parse(testing::contents(mirror / "latest.json"));
  // Compared as parsed JSON, so key order and spacing in the file do not matter, but an additional
  // key would fail.
  EXPECT_EQ(latest, (nlohmann::json{{"build", 140}, {"file", zipName}, {"sha256", FileDigest::sha256(site / zipName)},
                                    {"version", "1.4.0"}}));
  EXPECT_EQ(testing::contents(mirror / zipName), testing::contents(site / zipName));
  // The updater refuses a channel folder that others may write, whatever the umask.
  EXPECT_EQ(testing::mode(mirror), 0700u);
  EXPECT_EQ(lastCheckText(), "1750000000.25");
  EXPECT_EQ(channel().lastCheck(), now);
  const std::size_t requests = server->requests().size();
  // One request for the manifest and one for the archive.
  EXPECT_EQ(requests, 2u);

  now += 1min;
  // One minute is well inside the six hours. A skipped check sends nothing and leaves the recorded
  // time alone, otherwise frequent calls would keep pushing the next check away.
  EXPECT_EQ(refresh(), skipped);
  EXPECT_EQ(server->requests().size(), requests);
  EXPECT_EQ(lastCheckText(), "1750000000.25");

  // Forced, it goes ahead, and an intact archive is not fetched again.
  EXPECT_EQ(refresh(true), ready(140));
  // 60 seconds after the first time: a forced check records its own time, and the interval counts
  // from there.
  EXPECT_EQ(lastCheckText(), "1750000060.25");
  EXPECT_EQ(server->requests(), (std::vector<std::string>{"https GET /updates/latest.json", "https GET /updates/" + zipName,
                                                          "https GET /updates/latest.json"}));

  // A whole interval later, unforced, it goes ahead too.
  now += 6h;
  EXPECT_EQ(refresh(), ready(140));
  // The forced check and this one each asked for the manifest alone, which makes 2 + 1 + 1 = 4
  // requests. Exactly six hours have passed since the recorded time, so an age equal to the
  // interval is already due.
  EXPECT_EQ(server->requests().size(), requests + 2);
}

TEST_F(HTTPSUpdateChannelTest, ALastCheckInTheFutureOrNotWhollyANumberHoldsNothingBack) {
  // One hour ahead gives an age of minus one hour, which a bare "less than six hours" test would
  // take as too recent. The other texts are broken and must count as no earlier check.
  for (const std::string& text : {HTTPSUpdateChannel::encodeLastCheck(now + 1h), std::string("abc"), std::string("1.5\n"),
                                  HTTPSUpdateChannel::encodeLastCheck(now) + " ", std::string("nan"), std::string("")}) {
    SCOPED_TRACE(text);
    testing::writeFile(mirror / ".last-check", text);
    const std::size_t before = server->requests().size();
    EXPECT_EQ(refresh(), ready(140));
    // The first round fetches manifest and archive, later rounds the manifest alone because the
    // mirror already has the archive, so the exact count differs.
    EXPECT_GT(server->requests().size(), before);
    EXPECT_EQ(lastCheckText(), HTTPSUpdateChannel::encodeLastCheck(now));
  }
}

TEST_F(HTTPSUpdateChannelTest, TheLastCheckIsSecondsInTheirShortestText) {
  using Date = HTTPSUpdateChannel::Date;
  // Each pair is checked both ways, encoded to the text and read back to the same time. Times
  // before the epoch are negative: 1500 ms before it is -1.5.
  for (const auto& [at, text] : {std::pair{Date{}, "0"}, std::pair{Date{} + 1s, "1"}, std::pair{now, "1750000000.25"},
                                 std::pair{Date{} - 1500ms, "-1.5"}}) {
    EXPECT_EQ(HTTPSUpdateChannel::encodeLastCheck(at), text);
    testing::writeFile(mirror / ".last-check", text);
    EXPECT_EQ(channel().lastCheck(), at) << text;
  }
  // The whole text must be a number, without blanks, a plus sign or a line end. 1e300 is well
  // formed but far beyond what a Date can hold.
  for (const char* text : {"", " 1", "1 ", "+1", "1e", "0x10", "inf", "nan", "1.5\n", "1e300"}) {
    testing::writeFile(mirror / ".last-check", text);
    EXPECT_EQ(channel().lastCheck(), std::nullopt) << text;
  }
}

TEST_F(HTTPSUpdateChannelTest, AFailedCheckLeavesNoManifestAndNoTemporaryFile) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string reason;
    std::string cause{};  // how what failed underneath begins; none when the reason says it all
  };
  // Each case breaks one step of an otherwise good site. A wrong digest or a redirect has no
  // cause, as nothing underneath failed; an unreachable file or unreadable manifest carries the
  // message from below.
  const std::vector<Case> cases = {
      {"no archive",
       [&] {
         serve({{"/updates/" + zipName, {{"status", 404}}}});
       },
       "zip unreachable", "curl 8: Weird server reply"},
      {"tampered archive",
       [&] {
         testing::writeFile(work / "tampered.zip", "not the archive that was signed");
         serve({{"/updates/" + zipName, {{"file", (work / "tampered.zip").string()}}}});
       },
       "sha256 mismatch"},
      {"manifest redirected to http",
       [&] {
         serve({{"/updates/latest.json", {{"redirect", server->plainURL("/plain/latest.json")}}},
                {"/plain/latest.json", {{"file", (site / "latest.json").string()}}}});
       },
       "redirected off https"},
      {"archive redirected to http",
       [&] {
         serve({{"/updates/" + zipName, {{"redirect", server->plainURL("/plain/" + zipName)}}},
                {"/plain/" + zipName, {{"file", (site / zipName).string()}}}});
       },
       "redirected off https"},
      {"no manifest",
       [&] {
         serve({{"/updates/latest.json", {{"status", 500}}}});
       },
       "manifest unreachable", "curl 8: Weird server reply"},
      {"not a manifest",
       [&] {
         testing::writeFile(work / "junk.json", "{\"build\":");
         serve({{"/updates/latest.json", {{"file", (work / "junk.json").string()}}}});
       },
       "manifest unreadable", "[json.exception.parse_error.101] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier ready check's manifest goes too.
    fs::remove_all(mirror);
    // Publishing again also restores both routes, which the case before had changed.
    publish("1.4.0", 140);
    // This puts a latest.json in the mirror, so its absence at the end shows that the failed check
    // removed it.
    ASSERT_EQ(refresh(true), ready(140));
    // With an intact archive in the mirror the next check would not fetch it, and the cases that
    // break the archive's route would end ready.
    fs::remove(mirror / zipName);
    c.arrange();
    const Outcome outcome = refresh(true);
    const auto* got = std::get_if<Outcome::Rejected>(&outcome.value);
    ASSERT_TRUE(got) << ::testing::PrintToString(outcome);
    EXPECT_EQ(got->reason, c.reason);
    if (c.cause.empty()) {
      EXPECT_EQ(got->cause, "");
    } else {
      // Only the beginning is compared, so the remaining wording of the library's message may
      // vary.
      EXPECT_THAT(got->cause, ::testing::StartsWith(c.cause));
    }
    expectNoManifestNorTemporaries();
  }
}

TEST_F(HTTPSUpdateChannelTest, AManifestOverPlainHTTPIsNeverFetched) {
  // The build 139 is the default, repeated here to reach the third argument.
  EXPECT_EQ(refresh(false, 139, server->plainURL("/updates/latest.json")), rejected("manifest not over https"));
  EXPECT_THAT(server->requests(), IsEmpty());
  // The time was still recorded.
  EXPECT_EQ(lastCheckText(), HTTPSUpdateChannel::encodeLastCheck(now));
}

TEST_F(HTTPSUpdateChannelTest, TheRunningBuildIsUpToDateAndRemovesAnEarlierManifest) {
  ASSERT_EQ(refresh(), ready(140));
  // The site still offers 140, and now 140 is the running build, so there is nothing to install
  // and the manifest in the mirror has to go.
  EXPECT_EQ(refresh(true, 140), upToDate);
  EXPECT_FALSE(fs::exists(mirror / "latest.json"));
  // The archive stays until a later prune.
  EXPECT_TRUE(fs::exists(mirror / zipName));
}

TEST_F(HTTPSUpdateChannelTest, ANewerBuildReplacesTheOlderArchive) {
  ASSERT_EQ(refresh(), ready(140));
  // publish() overwrites zipName, so the old name is saved first.
  const std::string older = zipName;
  publish("1.5.0", 150);
  EXPECT_EQ(refresh(true), ready(150));
  EXPECT_EQ(namesIn(mirror), (std::set<std::string>{".last-check", "latest.json", zipName}));

  // The server went back to 140, still newer than the running 139: the mirror holds 150, but
  // latest.json names 140, and that archive stays beside it.
  const std::string higher = zipName;
  publish("1.4.0", 140);
  EXPECT_EQ(refresh(true), ready(140));
  // zipName is now the same as `older`. Pruning thus removes archives of lower builds than the one
  // named, as 140 went when 150 came, but not a higher one.
  EXPECT_EQ(namesIn(mirror), (std::set<std::string>{".last-check", "latest.json", older, higher}));
  EXPECT_EQ(nlohmann::json::parse(testing::contents(mirror / "latest.json")).at("file"), zipName);
}

}  // namespace
}  // namespace velmo
