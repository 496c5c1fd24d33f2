/*
 * Pins down requests and answers: their JSON form, what decoding accepts, and the values computed
 * from a request. Most tests start from minimalRequest, or from fullRequest, which fills in the
 * optional parts on top of it, and then change one thing at a time. The byte-exact encoding is
 * fixed first, and the round trip shows that decoding reverses it. A request decodes strictly,
 * while companions such as risk and the disguised text accept missing keys.
 */
#include "VelmoShared/Requests/VelmoRequest.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

namespace velmo {
namespace {

using testing::sampleRequest;

using nlohmann::json;
using namespace std::chrono_literals;

using testing::repeat;

// The result is dereferenced without a check, so the text must be a date in the layout parseDate
// accepts, with whole seconds and a closing Z.
Date at(std::string_view text) { return *VelmoJSON::parseDate(text); }

// The id, agent and other values not given here come from sampleRequest, and the expected JSON
// below depends on them.
VelmoRequest minimalRequest() {
  return sampleRequest({.title = "Run a command", .detail = "ls -la", .createdAt = at("2026-01-02T03:04:05Z")});
}

// An optional field added to the request belongs here too, or the encoding and round-trip tests
// will not cover it.
VelmoRequest fullRequest() {
  VelmoRequest r = minimalRequest();
  r.session = "s-1";
  r.cwd = "/Users/me/app";
  r.options = {"Yes", "No"};
  r.expiresAt = at("2026-01-02T03:06:05Z");
  r.state = VelmoRequest::State::answered;
  r.answer = VelmoAnswer{VelmoAnswer::Decision::allowAlways, "ok", VelmoAnswer::Channel::lan, "n"};
  r.target = "0123456789abcdef";
  r.diff = RequestDiff("a.txt", true, {"+x"}, 2);
  r.risk = CommandRisk(CommandRisk::Level::high, CommandRisk::Code::recursiveDelete, "/tmp/x");
  r.alwaysAllow = AlwaysAllowOffer("session", "ls");
  r.disguised = DisguisedText(2, true, "a\u2039ESC\u203a");
  r.demo = DemoCard{"codex"};
  r.passedThrough = std::string(VelmoRequest::readOnlyPass);
  return r;
}

// An absent optional leaves out its key, but an empty options list is still written as []. Keys
// are sorted inside nested objects as well.
TEST(VelmoRequestJSON, EncodesByteExactWithSortedKeysAndAbsentOptionalsLeftOut) {
  EXPECT_EQ(VelmoJSON::encode(minimalRequest().toJSON()),
            R"({"agent":"claude","createdAt":"2026-01-02T03:04:05Z","detail":"ls -la","id":"abcdef","kind":"permission",)"
            R"("options":[],"state":"pending","title":"Run a command"})");
  // The angle quotes stand in the output as plain UTF-8, not as escapes; they are the U+2039 and
  // U+203A set in fullRequest.
  EXPECT_EQ(VelmoJSON::encode(fullRequest().toJSON()),
            R"({"agent":"claude","alwaysAllow":{"rule":"ls","scope":"session"},)"
            R"("answer":{"decision":"allow_always","note":"n","text":"ok","via":"lan"},)"
            R"("createdAt":"2026-01-02T03:04:05Z","cwd":"/Users/me/app","demo":{"agent":"codex"},"detail":"ls -la",)"
            R"("diff":{"file":"a.txt","isNewFile":true,"lines":["+x"],"moreLines":2},)"
            R"("disguised":{"bidi":true,"count":2,"text":"a‹ESC›"},"expiresAt":"2026-01-02T03:06:05Z","id":"abcdef",)"
            R"("kind":"permission","options":["Yes","No"],"passedThrough":"read_only",)"
            R"("risk":{"argument":"/tmp/x","code":"recursiveDelete","level":"high"},"session":"s-1","state":"answered",)"
            R"("target":"0123456789abcdef","title":"Run a command"})");
}

TEST(VelmoRequestJSON, RoundTrips) {
  for (const VelmoRequest& r : {minimalRequest(), fullRequest()}) {
    // The trip goes through text and not just the JSON tree, so parse and encode take part in it.
    EXPECT_EQ(VelmoRequest::fromJSON(VelmoJSON::parse(VelmoJSON::encode(r.toJSON()))), r);
  }
  // A fraction of a second does not survive the trip.
  VelmoRequest r = minimalRequest();
  // Dates are written in whole seconds, so 03:04:05.250 comes back as 03:04:05 and the two
  // requests differ.
  r.createdAt += 250ms;
  const VelmoRequest back = VelmoRequest::fromJSON(r.toJSON());
  EXPECT_NE(back, r);
  EXPECT_EQ(back.createdAt, VelmoJSON::wholeSeconds(r.createdAt));
}

TEST(VelmoRequestJSON, DecodesStrictly) {
  const json good = minimalRequest().toJSON();
  // The rules behind the rows: a required key must be there and not null, and a null optional
  // counts as absent, but a value of the wrong type or an unknown name throws. Names are matched
  // with their case, so "Permission" is not a kind.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool decodes;
  } cases[] = {
      {"unknown keys are ignored", [](json& j) { j["extra"] = 1; }, true},
      {"null optional is absent", [](json& j) { j["expiresAt"] = nullptr; j["answer"] = nullptr; }, true},
      {"state missing", [](json& j) { j.erase("state"); }, false},
      {"state null", [](json& j) { j["state"] = nullptr; }, false},
      {"kind unknown", [](json& j) { j["kind"] = "Permission"; }, false},
      {"title not text", [](json& j) { j["title"] = 5; }, false},
      {"options missing", [](json& j) { j.erase("options"); }, false},
      {"options hold a number", [](json& j) { j["options"] = json::array({"a", 1}); }, false},
      {"date with a fraction", [](json& j) { j["createdAt"] = "2026-01-02T03:04:05.5Z"; }, false},
      {"date in another layout", [](json& j) { j["createdAt"] = "2026-01-02 03:04:05Z"; }, false},
      {"session not text", [](json& j) { j["session"] = true; }, false},
      {"answer decision unknown", [](json& j) { j["answer"] = json{{"decision", "maybe"}}; }, false},
      {"answer via unknown", [](json& j) { j["answer"] = json{{"via", "mail"}}; }, false},
      {"answer not an object", [](json& j) { j["answer"] = "allow"; }, false},
      {"risk not an object", [](json& j) { j["risk"] = "high"; }, false},
      {"offer not an object", [](json& j) { j["alwaysAllow"] = json::array(); }, false},
      {"report not an object", [](json& j) { j["disguised"] = 3; }, false},
      {"diff not an object", [](json& j) { j["diff"] = "x"; }, false},
      {"demo without agent", [](json& j) { j["demo"] = json::object(); }, false},
      {"companions decode leniently", [](json& j) { j["risk"] = json::object(); j["disguised"] = json::object(); }, true},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy of the valid JSON, so an earlier change cannot cause a later
    // failure.
    json j = good;
    c.change(j);
    if (c.decodes) {
      EXPECT_NO_THROW(VelmoRequest::fromJSON(j)) << c.what;
    } else {
      EXPECT_THROW(VelmoRequest::fromJSON(j), DecodeError) << c.what;
    }
  }
  // Null and absent become the same after one decode: the key is not written again.
  const VelmoRequest nulls = VelmoRequest::fromJSON([&] {
    json j = good;
    j["expiresAt"] = nullptr;
    return j;
  }());
  EXPECT_FALSE(nulls.expiresAt);
  EXPECT_EQ(nulls.toJSON().count("expiresAt"), 0u);
  // The top level must be an object, and the failure is a DecodeError, not an exception of the
  // JSON library.
  EXPECT_THROW(VelmoRequest::fromJSON(json::array()), DecodeError);
}

TEST(VelmoAnswerJSON, CodesEachKeyOnlyWhenPresent) {
  EXPECT_EQ(VelmoJSON::encode(VelmoAnswer::ack().toJSON()), R"({"decision":"ack"})");
  EXPECT_EQ(VelmoJSON::encode(VelmoAnswer{}.toJSON()), "{}");
  // Unlike a request, an answer has no required key, so an empty object is a valid answer with
  // nothing set.
  EXPECT_EQ(VelmoAnswer::fromJSON(json::object()), VelmoAnswer{});
  EXPECT_EQ(VelmoAnswer::fromJSON(json{{"decision", "demo_deny"}, {"text", nullptr}}).decision,
            VelmoAnswer::Decision::demoDeny);
  EXPECT_THROW(VelmoAnswer::fromJSON(json{{"decision", "Allow"}}), DecodeError);
  // Decoding does not clean a note.
  EXPECT_EQ(VelmoAnswer::fromJSON(json{{"note", "  n  "}}).note, "  n  ");
}

TEST(VelmoAnswer, AckAndNotes) {
  EXPECT_TRUE(VelmoAnswer::ack().isAck());
  // An ack is the decision without any text. "hi" turns it into a reply, whereas an empty text or
  // a note does not.
  EXPECT_FALSE((VelmoAnswer{VelmoAnswer::Decision::ack, "hi", {}, {}}.isAck()));
  EXPECT_TRUE((VelmoAnswer{VelmoAnswer::Decision::ack, "", {}, "note"}.isAck()));
  EXPECT_FALSE((VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}}.isAck()));
  EXPECT_TRUE(isDemo(VelmoAnswer::Decision::demoAllow));
  EXPECT_FALSE(isDemo(VelmoAnswer::Decision::allow));

  // The note is trimmed first and then cut to 500 characters, without an ellipsis. The last row
  // shows the order: cutting first would spend one place on the leading space and leave 499 emoji.
  // A note of nothing but white space becomes absent.
  struct Case {
    std::optional<std::string> note;
    std::optional<std::string> cleaned;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {" \n\t\r\n ", std::nullopt},
      {"  keep out \n", "keep out"},
      {repeat("\u00e9", 500), repeat("\u00e9", 500)},
      {repeat("x", 501), repeat("x", 500)},
      {" " + repeat("\U0001F600", 501), repeat("\U0001F600", 500)},
  };
  for (const auto& c : cases) EXPECT_EQ(VelmoAnswer::cleanNote(c.note), c.cleaned);
}

TEST(VelmoRequest, ClipsByCharacters) {
  EXPECT_EQ(VelmoRequest::clip(repeat("a", 4000)), repeat("a", 4000));
  EXPECT_EQ(VelmoRequest::clip(repeat("a", 4001)), repeat("a", 3999) + "\u2026");
  // Each emoji is three scalars and 11 bytes but counts as one character, and the cut must not
  // fall inside it.
  EXPECT_EQ(VelmoRequest::clip(repeat("\U0001F469\u200D\U0001F4BB", 4001)), repeat("\U0001F469\u200D\U0001F4BB", 3999) + "\u2026");
}

TEST(VelmoRequest, MakesIDsFromTheAlphabet) {
  std::set<std::string> seen;
  std::set<char> letters;
  // 2000 ids hold 12000 letters, about 480 for each of the 25 if drawn evenly, so a letter that
  // stays away points to a fault and not to bad luck.
  for (int i = 0; i < 2000; ++i) {
    const std::string id = VelmoRequest::makeID();
    ASSERT_EQ(id.size(), 6u);
    for (char c : id) {
      ASSERT_NE(VelmoRequest::idAlphabet.find(c), std::string_view::npos) << id;
      letters.insert(c);
    }
    seen.insert(id);
  }
  EXPECT_EQ(letters.size(), 25u);  // every letter shows up, none outside the alphabet
  // There are 25^6, or 244,140,625, ids, so 2000 even draws rarely hold a repeat. The small margin
  // keeps a chance repeat from failing the test.
  EXPECT_GT(seen.size(), 1990u);
}

TEST(VelmoRequest, Visibility) {
  VelmoRequest permission = minimalRequest();
  EXPECT_TRUE(permission.isVisible(""));
  EXPECT_TRUE(permission.isVisible("0123456789abcdef"));
  VelmoRequest test = minimalRequest();
  test.kind = VelmoRequest::Kind::test;
  // A test request is shown only to the viewer named in its target. Without a target nobody sees
  // it, and an empty name must not match the missing target.
  EXPECT_FALSE(test.isVisible("0123456789abcdef"));
  EXPECT_FALSE(test.isVisible(""));
  test.target = "0123456789abcdef";
  EXPECT_TRUE(test.isVisible("0123456789abcdef"));
  EXPECT_FALSE(test.isVisible("0123456789abcdee"));
}

TEST(VelmoRequest, ComputedViews) {
  VelmoRequest r = minimalRequest();
  EXPECT_FALSE(r.isDemo());
  EXPECT_EQ(r.displayAgent(), "claude");
  EXPECT_EQ(r.displayDetail(), "ls -la");
  EXPECT_FALSE(r.isLetThroughReadOnly());
  r.demo = DemoCard{"codex"};
  EXPECT_FALSE(r.isDemo());  // only a test request is a demo
  // From here on the card set above takes effect: its agent replaces "claude" in the display. The
  // report's text likewise stands in for the detail.
  r.kind = VelmoRequest::Kind::test;
  r.disguised = DisguisedText(1, false, "shown");
  r.passedThrough = "read_only";
  EXPECT_TRUE(r.isDemo());
  EXPECT_EQ(r.displayAgent(), "codex");
  EXPECT_EQ(r.displayDetail(), "shown");
  EXPECT_TRUE(r.isLetThroughReadOnly());
}

TEST(VelmoRequest, ForCloudCapsOnlyDiffAndReport) {
  // With neither a diff nor a report there is nothing to cap, so the request comes back equal.
  EXPECT_EQ(minimalRequest().forCloud(), minimalRequest());
  VelmoRequest r = fullRequest();
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) lines.push_back("+line");
  r.diff = RequestDiff("f", false, lines, 0);
  r.disguised = DisguisedText(1, false, repeat("x", 3000));
  r.title = repeat("t", 3000);
  const VelmoRequest cloud = r.forCloud();
  // 60 of the 100 lines stay and the other 40 are counted in moreLines, so a reader still learns
  // the full length.
  EXPECT_EQ(cloud.diff->lines.size(), 60u);
  EXPECT_EQ(cloud.diff->moreLines, 40);
  // The cap is 2000 characters with the ellipsis included: 1999 and one.
  EXPECT_EQ(cloud.disguised->text, repeat("x", 1999) + "\u2026");
  EXPECT_EQ(cloud.title, r.title);
  // Putting the two capped parts back must give the original request, which shows that no other
  // compared field was changed.
  VelmoRequest rest = cloud;
  rest.diff = r.diff;
  rest.disguised = r.disguised;
  EXPECT_EQ(rest, r);
}

}  // namespace
}  // namespace velmo
