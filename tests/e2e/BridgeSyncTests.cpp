// The bridge's alert records against the real velmod: velmo-bridge mirrors the hub's pending
// requests into the cloud database, and velmo-phone-sim reads them as the phone would.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/BridgeProcess.h"
#include "tests/e2e/RunningHub.h"
#include "Platform/Cloud/SqliteCloudDatabase.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Keeps the request records alone, in the zone's order. The zone can also hold other kinds, such
// as `cnv.` snapshots and `ans.` replies, which would upset the size and emptiness checks below.
std::vector<std::string> requestRecords(const std::vector<std::string>& zone) {
  std::vector<std::string> out;
  for (const std::string& line : zone) {
    if (line.starts_with("req.")) out.push_back(line);
  }
  return out;
}

// Each test calls startHub itself, since the database differs between them. There is no TearDown:
// a test that starts the bridge also stops it and checks its exit status. `bridge` is declared
// after `hub`, so it is destroyed first.
struct BridgeSyncTest : ::testing::Test {
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override { VELMO_REQUIRE_CLOUD_CONTAINER(); }

  // `database` names the cloud database in the home folder; `asFolder` makes it a folder.
  void startHub(std::string database, bool asFolder = false) {
    // Pairing and relay settings are put in the home folder by this callback, which also sets
    // `keyID`, so `keyID` is empty until startHub has run.
    hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [this](const std::filesystem::path& home) {
      writeFile(home / "relay.json", R"({"awayAfterSeconds":120,"relayWhen":"always"})");
      keyID = pairPhone(home, "Probe");
    });
    cloudDB = hub->home() / database;
    // The file's trailing newline has to go, because the id becomes part of record names compared
    // as whole strings.
    macID = contents(hub->home() / "mac-id");
    while (!macID.empty() && macID.back() == '\n') macID.pop_back();
    // The folder must be there before the bridge starts, or the bridge could create an ordinary
    // database file at that path.
    if (asFolder) std::filesystem::create_directories(cloudDB);
    phone = PhoneSim{hub->home(), cloudDB};
    // startBridge fills in its default database only when none is given, so this path wins.
    bridge = startBridge(hub->home(), hub->port(), {{"VELMO_CLOUD_DB", cloudDB.string()}});
  }

  std::string post(const std::string& target, const std::string& body) {
    const ParsedResponse response =
        hub->call(HTTPCall{"POST", target, {hub->bearer(), "Content-Type: application/json"}, body});
    EXPECT_EQ(response.status, 200) << response.body;
    return response.body;
  }

  // `done` sees request records only, and the result is filtered the same way. When patience runs
  // out the last reading comes back regardless, so callers must check it again.
  std::vector<std::string> awaitZone(const std::function<bool(const std::vector<std::string>&)>& done) {
    return requestRecords(phone.await({"zone"}, [&](const auto& zone) { return done(requestRecords(zone)); }));
  }

  std::unique_ptr<RunningHub> hub;
  std::filesystem::path cloudDB;
  std::string keyID;
  std::string macID;
  PhoneSim phone;
  std::unique_ptr<HubProcess> bridge;
};

TEST_F(BridgeSyncTest, PendingRequestsBecomeSealedRecordsForTheirPhonesUntilTheyAreAnswered) {
  startHub("cloud.sqlite");
  // awaitMessages returns its last reading even on a timeout, hence the same predicate applied
  // once more to the result.
  ASSERT_TRUE(has("hub connected: pending=0")(awaitMessages(hub->home(), has("hub connected: pending=0"))));

  const nlohmann::json test = nlohmann::json::parse(post("/v1/test", R"({"keyID":")" + keyID + R"("})"));
  const std::string id = test.at("id");
  const std::string savedOne = "sync: saved=1 deleted=0 published=1 left=0";
  EXPECT_TRUE(has(savedOne)(awaitMessages(hub->home(), has(savedOne))));
  // A zone line is the record's name, its kind and its key ids, separated by spaces.
  EXPECT_THAT(awaitZone([](const auto& zone) { return !zone.empty(); }),
              ElementsAre("req." + macID + "." + id + " test " + keyID));
  const std::vector<std::string> alerts = phone.lines({"alerts"});
  ASSERT_EQ(alerts.size(), 1u);
  const nlohmann::json opened = nlohmann::json::parse(alerts[0]);
  EXPECT_EQ(opened.at("id"), id);
  EXPECT_EQ(opened.at("kind"), "test");
  EXPECT_EQ(opened.at("target"), keyID);

  // The answer is posted straight to the hub, with no reply record from the phone, so the deletion
  // has to come from the bridge's own mirroring.
  post("/v1/requests/" + id + "/answer", R"({"decision":"ack"})");
  const std::string deletedOne = "sync: saved=0 deleted=1 published=0 left=0";
  EXPECT_TRUE(has(deletedOne)(awaitMessages(hub->home(), has(deletedOne))));
  EXPECT_THAT(awaitZone([](const auto& zone) { return zone.empty(); }), IsEmpty());

  // An agent's held question goes to every paired phone, and to a new one at the next pass.
  Program hook(velmoPath(), velmoInput({"hook", "claude", "--wait", "120"},
                                       {{"VELMO_HOME", hub->home().string()}, {"VELMO_PORT", std::to_string(hub->port())}},
                                       permissionHook));
  // Waiting for exactly one record, and asserting it, makes `one[0]` below valid.
  const auto one = awaitZone([](const auto& zone) { return zone.size() == 1; });
  ASSERT_EQ(one.size(), 1u);
  EXPECT_THAT(one[0], ::testing::EndsWith(" " + keyID));
  // The name is kept to show later that the second phone is added to this same record and not to
  // another one.
  const std::string name = one[0].substr(0, one[0].find(' '));

  const std::string secondKeyID = pairPhone(hub->home(), "Probe2");
  // The set sorts the two ids, because the zone line lists them in ascending order whichever phone
  // was paired first.
  const std::set<std::string> both{keyID, secondKeyID};
  const std::string bothJoined = *both.begin() + "," + *both.rbegin();
  EXPECT_THAT(awaitZone([&](const auto& zone) { return zone.size() == 1 && zone[0].ends_with(bothJoined); }),
              ElementsAre(name + " permission " + bothJoined));
  // The new phone opens the rewritten record with its own key.
  const std::vector<std::string> opened2 = phone.lines({"--key", secondKeyID, "alerts"});
  ASSERT_EQ(opened2.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(opened2[0]).at("kind"), "permission");
  EXPECT_EQ(name, "req." + macID + "." + nlohmann::json::parse(opened2[0]).at("id").get<std::string>());
  // Three saves are due: the test request, the held question, and that question rewritten for the
  // second phone. With the one deletion that makes the four `sync: ` lines counted below.
  const std::vector<std::string> lines =
      awaitMessages(hub->home(), [&](const auto& now) { return count(now, savedOne) >= 3; });
  EXPECT_EQ(count(lines, savedOne), 3);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("sync: "); }), 4)
      << "the passes with nothing to do write no line";
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
}

TEST_F(BridgeSyncTest, AFolderForTheCloudDatabaseFailsEveryListingAndWritesNothing) {
  startHub("cloud-folder", true);
  post("/v1/test", R"({"keyID":")" + keyID + R"("})");
  // The connection's pass, the new request's, and the reply timer's while it is pending; each
  // reply read after a pass fails the same way.
  const std::string failed = "store list failed: CKErrorDomain 1";
  const std::vector<std::string> lines =
      awaitMessages(hub->home(), [&](const auto& now) { return count(now, failed) >= 3; });
  // At least three, not exactly: passes go on while the request is pending, so more failures may
  // be logged before the reading.
  ASSERT_GE(count(lines, failed), 3);
  // Only lines after the connection are judged. The assertion also keeps `connected + 1` from
  // stepping past the end.
  const auto connected = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("hub connected"); });
  ASSERT_NE(connected, lines.end());
  EXPECT_THAT(std::vector(connected + 1, lines.end()),
              Each(::testing::AnyOf(failed, "reply read failed: CKErrorDomain 1")));
  // The failed attempts must leave no file behind inside the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(cloudDB));
  EXPECT_EQ(phone.run({"zone"}).status, 1);
  EXPECT_EQ(bridge->stop().status, 0) << bridge->standardError();
}

// Neither hub nor bridge runs here: the records are saved through the store into the file that the
// simulator then lists.
TEST(PhoneSim, TheZoneIsEveryRecordByNameWithItsKindAndKeyIDs) {
  VELMO_REQUIRE_CLOUD_CONTAINER();
  TemporaryHome home;
  const PhoneSim phone{home.home(), home.home() / "cloud.sqlite"};
  EXPECT_THAT(phone.lines({"zone"}), IsEmpty()) << "no zone yet";

  CloudKitAlertStore cloud(std::make_shared<SqliteCloudDatabase>(SqliteCloudDatabase::Options{phone.cloudDB}));
  const auto bytes = [](std::string_view text) { return AlertFieldValue::bytes({text.begin(), text.end()}); };
  // The sealed list names k2 before k1, while the listing expected below gives k1,k2.
  const std::string sealedForTwo = R"([{"k":"k2","b":"AA=="},{"k":"k1","b":"AA=="}])";
  cloud.save(AlertRecord("req.0123abcd.bbb", {{"kind", AlertFieldValue::string("permission")}, {"sealed", bytes(sealedForTwo)}},
                         {"k1", "k2"}));
  cloud.save(AlertRecord("cap.0123abcd.x", {{"kind", AlertFieldValue::string("startcaps")}, {"sealed", bytes("{}")}}, {}));
  // Saved here and deleted further down, so that the listing is shown to leave deleted records
  // out.
  cloud.save(AlertRecord("req.gone", {{"kind", AlertFieldValue::string("test")}}, {}));
  cloud.save(AlertRecord("bare", {}, {}));
  const std::string reply = "ans.0123abcd.bbb." + std::string(32, 'a');
  cloud.saveReply(ReplyRecord(reply, std::string("k9"), Sealed::Bytes{1}));
  cloud.deleteRecord("req.gone");

  // Lines come in name order, not in the order of saving: the reply was saved last and is listed
  // first. A dash stands for a missing kind or for no key ids, so `bare` shows two.
  EXPECT_THAT(phone.lines({"zone"}), ElementsAre(reply + " - k9", "bare - -", "cap.0123abcd.x startcaps -",
                                                 "req.0123abcd.bbb permission k1,k2"));
  // Status 2 answers a malformed command line, status 1 a well-formed command that cannot be
  // carried out.
  EXPECT_EQ(phone.run({"zone", "extra"}).status, 2);
  EXPECT_EQ(phone.run({"alerts"}).status, 1) << "no Mac id and no pairing in this home";
}

}  // namespace
}  // namespace velmo::testing
