/*
 * Checks the JSON that goes out in a Live Activity push for starting, updating and ending an
 * activity. A shared state and a fixed clock go through the payload builders, and the resulting
 * bytes are compared whole, then parsed again to look at single members under "aps". The byte
 * comparisons pin the key order and the number format; the later tests pin which members each
 * event has and how the start alert is worded through localisation keys.
 */
#include "VelmoShared/LiveActivity/LiveActivityPayload.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Event = LiveActivityPush::Event;
using Kind = VelmoRequest::Kind;
using testing::repeat;

// The 900 ms are there to show the rounding: the timestamps below come out as 1700000000, so the
// fraction is dropped, not rounded up.
const Date now = Date(1'700'000'000'900ms);

std::string text(const LiveActivityPayload::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
json aps(const LiveActivityPayload::Bytes& bytes) { return json::parse(text(bytes)).at("aps"); }

// The one session is in the working phase whatever the count; pending alone moves the relevance
// score, 50 at zero and 100 at one or two. The session's since lies 1.5 s after the start of 2001,
// from which the content state counts, and is written as 1.5.
LiveActivityState waiting(std::int64_t pending) {
  LiveActivityState state;
  state.sessions = {LiveActivityState::Session{"claude", "api/v2", LiveActivityState::Session::Phase::working(),
                                               Date(978'307'201'500ms), std::nullopt}};
  state.pendingCount = pending;
  return state;
}

TEST(LiveActivityPayload, UpdateAndEndBodiesByteForByte) {
  const auto& empty = LiveActivityPayload::emptyState();
  EXPECT_EQ(text(LiveActivityPayload::update(empty, now, now + 600s)),
            R"({"aps":{"content-state":{"pendingCount":0,"sessions":[]},"event":"update","relevance-score":50,)"
            R"("stale-date":1700000600,"timestamp":1700000000}})");
  EXPECT_EQ(text(LiveActivityPayload::end(empty, now, now)),
            R"({"aps":{"content-state":{"pendingCount":0,"sessions":[]},"dismissal-date":1700000000,"event":"end",)"
            R"("timestamp":1700000000}})");
  EXPECT_EQ(text(LiveActivityPayload::update(waiting(2), now, std::nullopt)),
            R"({"aps":{"content-state":{"pendingCount":2,"sessions":[{"agent":"claude","phase":{"working":{}},)"
            R"("since":1.5,"title":"api/v2"}]},"event":"update","relevance-score":100,"timestamp":1700000000}})");
  EXPECT_EQ(LiveActivityPayload::contentState(waiting(2)), aps(LiveActivityPayload::update(waiting(2), now, {}))["content-state"]);
}

TEST(LiveActivityPayload, EachEventCarriesItsOwnMembers) {
  // A nlohmann object iterates in sorted key order, so the expected lists have to be alphabetical.
  const auto keys = [](const json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  };
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys(aps(LiveActivityPayload::update(waiting(0), now, std::nullopt))),
            (Keys{"content-state", "event", "relevance-score", "timestamp"}));
  EXPECT_EQ(keys(aps(LiveActivityPayload::start(waiting(0), now, now + 600s, "claude", Kind::question, "Bash"))),
            (Keys{"alert", "attributes", "attributes-type", "content-state", "event", "relevance-score", "stale-date",
                  "timestamp"}));
  EXPECT_EQ(keys(aps(LiveActivityPayload::end(waiting(0), now, now + 1500ms))),
            (Keys{"content-state", "dismissal-date", "event", "timestamp"}));
  // The clock's 0.9 s plus 1.5 s gives 1700000002.4, written as 1700000002. Dropping the fractions
  // before adding would give 1700000001.
  EXPECT_EQ(aps(LiveActivityPayload::end(waiting(0), now, now + 1500ms))["dismissal-date"], 1700000002);
  EXPECT_EQ(LiveActivityPayload::base(Event::start, waiting(0), now)["event"], "start");
}

TEST(LiveActivityPayload, StartAlertNamesTheAgentAndForAPermissionTheTool) {
  // Only a permission puts the tool into the arguments; a question ignores the "Bash" it is given,
  // and notice and test share the question's key. Empty names stay as empty arguments, which keeps
  // the count of arguments fixed. Forty x are cut to 31 and an ellipsis, 32 characters in all, and
  // the line break inside the tool's name becomes one space.
  const struct {
    Kind kind;
    std::string agent;
    std::string tool;
    json body;
  } cases[] = {
      {Kind::permission, "claude", "Bash", {{"loc-key", "VELMO_ALERT_PERMISSION"}, {"loc-args", {"claude", "Bash"}}}},
      {Kind::question, "claude", "Bash", {{"loc-key", "VELMO_ALERT_QUESTION"}, {"loc-args", {"claude"}}}},
      {Kind::notice, "codex", "", {{"loc-key", "VELMO_ALERT_QUESTION"}, {"loc-args", {"codex"}}}},
      {Kind::test, "velmo", "", {{"loc-key", "VELMO_ALERT_QUESTION"}, {"loc-args", {"velmo"}}}},
      {Kind::permission, "", "", {{"loc-key", "VELMO_ALERT_PERMISSION"}, {"loc-args", {"", ""}}}},
      {Kind::permission, repeat("x", 40), " Run\n it ",
       {{"loc-key", "VELMO_ALERT_PERMISSION"}, {"loc-args", {repeat("x", 31) + "\u2026", "Run it"}}}},
  };
  for (const auto& c : cases) {
    const json body = aps(LiveActivityPayload::start(waiting(1), now, now + 600s, c.agent, c.kind, c.tool));
    EXPECT_EQ(body["alert"]["body"], c.body) << c.agent;
    // The title names the agent as already shortened for the body, so the expected argument is
    // taken from there.
    EXPECT_EQ(body["alert"]["title"], (json{{"loc-key", "VELMO_ALERT_TITLE"}, {"loc-args", {c.body["loc-args"][0]}}}));
    EXPECT_EQ(body["attributes-type"], "VelmoLiveAttributes");
    EXPECT_EQ(body["attributes"], json::object());
    EXPECT_EQ(body["relevance-score"], 100);
  }
}

}  // namespace
}  // namespace velmo
