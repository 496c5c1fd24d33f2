/*
 * Checks the two kinds of trial request that can be sent to a paired phone: a plain test
 * notification and a demo card that looks like a dangerous command. Both take the request store,
 * the id of a pairing and the pairing store, and return the stored request, or nothing if the id
 * does not lead to a pairing with a matching key. The last test covers decoding the request body
 * that carries this id.
 */
#include "VelmoCore/RequestStore/TestRequests.h"

#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Coding/Base64.h"
#include "tests/VelmoCore/RequestStoreFixture.h"
#include "tests/Support/TemporaryHome.h"

#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

class TestRequestsTest : public RequestStoreTest {
 protected:
  // Declared before `pairings`, which is built from its path: members are constructed in
  // declaration order and destroyed in reverse.
  TemporaryHome home;
  PairingStore pairings{home.home()};
};

TEST_F(TestRequestsTest, TheTestNotificationIsAimedAtThePairedPhoneAndNamesBothEnds) {
  // A first pairing that is not the target, so that picking any pairing instead of the one with
  // the given id would show in the target and the detail.
  pairings.add("Other", clock.date());
  const Pairing phone = pairings.add("Handset", clock.date());

  const auto request = TestNotification::send(*store, phone.id, pairings, "Desk");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, VelmoRequest::Kind::test);
  EXPECT_EQ(request->state, VelmoRequest::State::pending);
  EXPECT_EQ(request->target, phone.id);
  EXPECT_EQ(request->title, "Test notification");
  EXPECT_EQ(request->detail, "From Desk to Handset");
  EXPECT_EQ(request->expiresAt, request->createdAt + 600s);
  EXPECT_FALSE(request->demo);
  EXPECT_EQ(store->list(), std::vector<VelmoRequest>{*request});
}

TEST_F(TestRequestsTest, TheDemoIsADangerousBashCardForClaudeThatRunsNothing) {
  const Pairing phone = pairings.add("Handset", clock.date());

  const auto request = DemoRequest::send(*store, phone.id, pairings);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->kind, VelmoRequest::Kind::test);
  EXPECT_EQ(request->target, phone.id);
  EXPECT_EQ(request->demo, DemoCard{"claude"});
  EXPECT_EQ(request->title, "Bash");
  EXPECT_EQ(request->detail, "rm -rf ./build");
  EXPECT_EQ(request->cwd, "~/demo");
  // The expected risk comes from the real classifier on the same command, so the card has to show
  // the verdict a genuine request would get.
  EXPECT_EQ(request->risk, RiskClassifier::classify("rm -rf ./build"));
  EXPECT_EQ(request->expiresAt, request->createdAt + 600s);

  // Only the demo answers fit it.
  EXPECT_THROW(store->answer(request->id, decision(VelmoAnswer::Decision::allow)), StoreError);
  // The refused answer must have left the request open, since this one still brings it to
  // answered.
  EXPECT_EQ(store->answer(request->id, decision(VelmoAnswer::Decision::demoAllow)).state,
            VelmoRequest::State::answered);
}

TEST_F(TestRequestsTest, NothingIsSentWithoutAPairingWhoseKeyHasTheID) {
  const auto mismatchedKey = [&] {
    const Pairing real = pairings.add("Real", clock.date());
    // The same id stored beside a key that derives another one.
    const auto otherKey = PairingLink::generateKey();
    // Overwrites the whole pairings file, so the genuine pairing is gone and its id now stands
    // beside a foreign key. The id is found, yet it must not be accepted.
    writeFile(pairings.url(), R"([{"id":")" + real.id + R"(","name":"Fake","key":")" + Base64::encode(otherKey) +
                                  R"(","createdAt":"2024-03-01T09:30:00Z"}])");
    return real.id;
  };
  const std::string wellFormedButUnknown = "0123456789abcdef";
  // This has to run before mismatchedKey(), which creates the pairings file.
  EXPECT_FALSE(TestNotification::send(*store, wellFormedButUnknown, pairings, "Desk"));  // no pairings file

  const std::string id = mismatchedKey();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Besides the mismatched id itself, the loop tries it in upper case, one character short and one
  // too long, then an unknown id and an empty one.
  for (const std::string& keyID : {id, upper, id.substr(0, 15), id + "0", wellFormedButUnknown, std::string()}) {
    EXPECT_FALSE(TestNotification::send(*store, keyID, pairings, "Desk")) << keyID;
    EXPECT_FALSE(DemoRequest::send(*store, keyID, pairings)) << keyID;
  }
  // Returning nothing is not enough: a refused send must not leave a request in the store either.
  EXPECT_TRUE(store->list().empty());
}

TEST(TestNotificationRequestBody, NeedsATextKeyIDAndIgnoresTheRest) {
  EXPECT_EQ(TestNotificationRequest::fromJSON({{"keyID", "0123456789abcdef"}, {"extra", 1}}).keyID,
            "0123456789abcdef");
  for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"keyID", 5}}, nlohmann::json{{"keyID", nullptr}},
                          nlohmann::json::array()}) {
    EXPECT_THROW(TestNotificationRequest::fromJSON(bad), DecodeError) << bad;
  }
}

}  // namespace
}  // namespace velmo::testing
