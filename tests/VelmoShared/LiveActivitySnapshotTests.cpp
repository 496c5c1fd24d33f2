/*
 * Checks the snapshot that pairs the open requests with the state to show, once with the text of
 * the asks and once without. The factory filters and sorts raw requests and reduces them; the
 * constructor takes a finished state and keeps the requests as given. Each phone's tokens then
 * choose which of the two states it receives.
 */
#include "VelmoShared/LiveActivity/LiveActivitySnapshot.h"
#include "tests/Support/SampleRequest.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Kind = VelmoRequest::Kind;

const Date now = Date(1'800'000'000s);

VelmoRequest request(std::string id, Date createdAt, Kind kind = Kind::permission,
                     VelmoRequest::State state = VelmoRequest::State::pending) {
  // Built before id is moved from below. Its own session per request keeps the requests from
  // merging into one row.
  std::string session = "s-" + id;
  return sampleRequest({.id = std::move(id),
                        .kind = kind,
                        .session = std::move(session),
                        .detail = "make",
                        .createdAt = createdAt,
                        .state = state});
}

std::vector<std::string> ids(const std::vector<VelmoRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.id);
  return out;
}

TEST(LiveActivitySnapshot, KeepsTheOpenAsksOldestFirst) {
  VelmoRequest expiring = request("x", now - 9s);
  expiring.expiresAt = now;
  VelmoRequest later = request("y", now - 9s);
  later.expiresAt = now + 1ms;
  const auto snapshot = LiveActivitySnapshot::make(
      {request("c", now - 1s), request("b", now - 5s), request("a", now - 5s, Kind::question),
       request("n", now - 5s, Kind::notice), request("t", now - 5s, Kind::test),
       request("d", now - 7s, Kind::permission, VelmoRequest::State::answered), expiring, later},
      {}, "0a1b2c3d", "Studio", now);
  // The request expiring exactly now is gone, while the one with 1 ms left stays and leads as the
  // oldest. Requests a and b are equally old, so the ID decides, whatever the order they came in.
  EXPECT_EQ(ids(snapshot.pending()), (std::vector<std::string>{"y", "a", "b", "c"}));
  EXPECT_EQ(snapshot.pendingIDs(), (std::set<std::string>{"a", "b", "c", "y"}));
  ASSERT_TRUE(snapshot.detailed());
  EXPECT_EQ(snapshot.detailed()->pendingCount, 4);
  EXPECT_EQ(snapshot.detailed()->macName, "Studio");
  EXPECT_EQ(snapshot.state(), snapshot.detailed()->withoutAsks());
}

TEST(LiveActivitySnapshot, NothingToShowLeavesBothStatesAbsent) {
  const auto snapshot = LiveActivitySnapshot::make({}, {}, "0a1b2c3d", "Studio", now);
  EXPECT_FALSE(snapshot.state());
  EXPECT_FALSE(snapshot.detailed());
  EXPECT_TRUE(snapshot.pending().empty());
  EXPECT_EQ(snapshot, LiveActivitySnapshot(std::nullopt, {}));
}

TEST(LiveActivitySnapshot, PhonesSeeAsksOnlyWhenTheyAskedForDetails) {
  LiveActivityState detailed;
  detailed.sessions = {LiveActivityState::Session{"claude", "t", LiveActivityState::Session::Phase::waitingForYou(Kind::permission),
                                                  now, LiveAsk(LiveAsk::Kind::command, "make")}};
  detailed.pendingCount = 1;
  // Given with b first, to show that the constructor does not sort.
  const std::vector<VelmoRequest> unsorted{request("b", now), request("a", now)};
  const LiveActivitySnapshot snapshot(detailed, unsorted);
  EXPECT_EQ(snapshot.pending(), unsorted);
  EXPECT_EQ(snapshot.detailed(), detailed);
  EXPECT_FALSE(snapshot.state()->sessions[0].ask);

  // Missing tokens, an unset choice and an explicit false all hide the asks; only an explicit true
  // reveals them.
  EXPECT_EQ(snapshot.state(std::nullopt), snapshot.state());
  EXPECT_EQ(snapshot.state(LiveTokens{}), snapshot.state());
  EXPECT_EQ(snapshot.state(LiveTokens{.details = false}), snapshot.state());
  EXPECT_EQ(snapshot.state(LiveTokens{.details = true}), snapshot.detailed());
}

}  // namespace
}  // namespace velmo
