/*
 * Checks the planner as a plain function, with no store, hub or loop. It compares the pending
 * requests and the paired phones' keys with the record names and key ids the zone holds, and
 * returns the records to save and the names to delete. Tables cover the choice and order of both
 * lists; the later tests feed a plan's own output back in and probe which names count as this
 * Mac's.
 */
#include "VelmoBridgeCore/Bridge/AlertPlanner.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::pendingRequest;

constexpr std::string_view mac = "0123abcd";

// Each seed gives its own key and key id. The key is 32 bytes long, and the result is dereferenced
// unchecked, so the length must stay one that make() accepts.
SealingKey phone(std::uint8_t seed) { return *SealingKey::make(std::vector<std::uint8_t>(32, seed)); }

// The current form of a request record's name: own("aaa") is req.0123abcd.aaa. The old form,
// req.aaa, carries no Mac.
std::string own(std::string_view id) { return "req." + std::string(mac) + "." + std::string(id); }

VelmoRequest at(std::string id, std::int64_t seconds, VelmoRequest::Kind kind = VelmoRequest::Kind::permission) {
  VelmoRequest request = pendingRequest(std::move(id), kind);
  request.createdAt = testing::date(seconds);
  return request;
}

// The target is the key id of the one phone the test is meant for; without a target it goes to
// none.
VelmoRequest testFor(std::string id, std::optional<std::string> target) {
  VelmoRequest request = pendingRequest(std::move(id), VelmoRequest::Kind::test);
  request.target = std::move(target);
  return request;
}

// Keeps the order of the plan, so comparing the names also checks which record is written first.
std::vector<std::string> names(const AlertPlan& plan) {
  std::vector<std::string> out;
  for (const AlertRecord& record : plan.save) out.push_back(record.name());
  return out;
}

TEST(AlertPlanner, PlansWhatTheZoneLacksAndWhatItHoldsTooMany) {
  const SealingKey a = phone(1);
  const SealingKey b = phone(2);
  const std::set<std::string> onlyA{a.keyID()};
  const std::set<std::string> both{a.keyID(), b.keyID()};
  const std::string message = "msg." + std::string(mac) + ".0123456789abcdef01234567";
  VelmoRequest answered = pendingRequest("ccc");
  answered.state = VelmoRequest::State::answered;
  // Same id as the published record but other content, to show that a changed title alone causes
  // no save.
  VelmoRequest retitled = pendingRequest("aaa");
  retitled.title = "another title";

  struct Case {
    const char* name;
    std::vector<VelmoRequest> pending;
    // What the zone holds, by name, with the key ids each record was sealed to. Where these are
    // nullopt they are unknown, and a request still pending is written again.
    AlertPlanner::Published published;
    std::vector<SealingKey> keys;
    // Ids the hub has reported. They decide the old names only: with ddd in the set req.ddd is
    // deleted, while req.eee stays because another Mac may have written it.
    std::set<std::string> hubIDs;
    std::vector<std::string> saves;
    std::vector<std::string> deletions;
  };
  // In the ordering case bbb was created at 10 and goes first; aaa and ccc share 20, so the id
  // decides. In the test case ttt is already sealed to b and needs nothing, while uuu and vvv
  // reach no paired phone and lose their records.
  const std::vector<Case> cases = {
      {"nothing pending: every own record goes, in ascending order",
       {},
       {{own("bbb"), onlyA}, {own("aaa"), std::nullopt}, {"req.ddd", onlyA}},
       {a},
       {"ddd"},
       {},
       {own("aaa"), own("bbb"), "req.ddd"}},
      {"other Macs, other kinds, unknown old names and unreadable names stay",
       {},
       {{"req.89abcdef.aaa", onlyA}, {message, onlyA}, {"req.eee", onlyA}, {"req.0123ABCD.aaa", onlyA}, {"junk", {}},
        {"cap." + std::string(mac) + ".x", onlyA}},
       {a},
       {"aaa"},
       {},
       {}},
      {"an old name of this Mac goes even while its request is pending",
       {pendingRequest("aaa")},
       {{"req.aaa", onlyA}, {own("aaa"), onlyA}},
       {a},
       {"aaa"},
       {},
       {"req.aaa"}},
      {"only the key ids count, never the content",
       {retitled, pendingRequest("bbb")},
       {{own("aaa"), onlyA}, {own("bbb"), std::nullopt}},
       {a},
       {},
       {own("bbb")},
       {}},
      {"a second phone rewrites every record",
       {pendingRequest("aaa"), pendingRequest("bbb")},
       {{own("aaa"), onlyA}, {own("bbb"), onlyA}},
       {a, b},
       {},
       {own("aaa"), own("bbb")},
       {}},
      {"a test goes to its target only, and one for no paired phone is dropped with its record",
       {testFor("ttt", b.keyID()), testFor("uuu", "ffffffffffffffff"), testFor("vvv", std::nullopt)},
       {{own("ttt"), std::set<std::string>{b.keyID()}}, {own("uuu"), onlyA}, {own("vvv"), both}},
       {a, b},
       {},
       {},
       {own("uuu"), own("vvv")}},
      {"the oldest first, and the smaller id first at the same instant",
       {at("ccc", 20), at("bbb", 10), at("aaa", 20)},
       {},
       {a},
       {},
       {own("bbb"), own("aaa"), own("ccc")},
       {}},
      {"requests that cannot be published are neither written nor kept",
       {pendingRequest("nnn", VelmoRequest::Kind::notice), answered, pendingRequest("Bad.Id")},
       {{own("nnn"), onlyA}, {own("ccc"), onlyA}},
       {a},
       {},
       {},
       {own("ccc"), own("nnn")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlertPlan plan = AlertPlanner::plan(c.pending, c.published, c.keys, mac, c.hubIDs);
    EXPECT_EQ(names(plan), c.saves);
    // Deletions are in ascending order of the whole name, so own names come before req.ddd, as the
    // digit 0 sorts before d.
    EXPECT_EQ(plan.deletions, c.deletions);
    EXPECT_EQ(plan.isEmpty(), c.saves.empty() && c.deletions.empty());
  }
}

TEST(AlertPlanner, RecordsAreSealedToTheKeysTheRequestGoesTo) {
  const SealingKey a = phone(1);
  const SealingKey b = phone(2);
  const AlertPlan plan =
      AlertPlanner::plan(std::vector{pendingRequest("aaa"), testFor("ttt", b.keyID())}, {}, std::vector{a, b}, mac, {});
  // Stops here on a wrong size, since the next lines index into the list.
  ASSERT_EQ(plan.save.size(), 2u);
  EXPECT_EQ(plan.save[0].keyIDs(), (std::set<std::string>{a.keyID(), b.keyID()}));
  EXPECT_EQ(plan.save[1].keyIDs(), std::set<std::string>{b.keyID()});

  // What was written is planned again only when the keys change.
  AlertPlanner::Published published;
  // Stands in for a successful sync: each saved name is now published with the keys it was sealed
  // to.
  for (const AlertRecord& record : plan.save) published.emplace(record.name(), record.keyIDs());
  const std::vector pending{pendingRequest("aaa"), testFor("ttt", b.keyID())};
  EXPECT_TRUE(AlertPlanner::plan(pending, published, std::vector{a, b}, mac, {}).isEmpty());
  // Phone a is gone. aaa was sealed to both and has to be sealed to b alone, while ttt was for b
  // from the start and stays as it is.
  EXPECT_EQ(names(AlertPlanner::plan(pending, published, std::vector{b}, mac, {})), std::vector{own("aaa")});
}

TEST(AlertPlanner, OwnRecordsAreThisMacsAndTheOldNamesOfKnownRequests) {
  const std::set<std::string> hubIDs{"aaa"};
  // A name with this Mac's id is own even when the hub never reported zzz, so leftovers can be
  // cleaned up.
  EXPECT_TRUE(AlertPlanner::isOwn(own("zzz"), mac, hubIDs));
  EXPECT_TRUE(AlertPlanner::isOwn("req.aaa", mac, hubIDs));
  EXPECT_FALSE(AlertPlanner::isOwn("req.bbb", mac, hubIDs));
  EXPECT_FALSE(AlertPlanner::isOwn("req.89abcdef.aaa", mac, hubIDs));
  EXPECT_FALSE(AlertPlanner::isOwn("msg." + std::string(mac) + ".0123456789abcdef01234567", mac, hubIDs));
  // Answers carry this Mac's id too, but only request records are the planner's to delete.
  EXPECT_FALSE(AlertPlanner::isOwn("ans." + std::string(mac) + ".aaa." + std::string(32, 'a'), mac, hubIDs));
}

}  // namespace
}  // namespace velmo
