/*
 * Pins the JSON form of remote requests and of the envelope their answers come in. A request
 * carries op, ts, rid and args, where a single struct of optional fields serves the different
 * operations. The tests compare encoded values with exact texts, decode those texts again, and
 * feed in mistyped ones that must throw DecodeError. An unknown operation name is no such error:
 * it decodes and is kept as text. The response envelope is tested with a tiny result type, apart
 * from the real results.
 */
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Remote/RemoteResponse.h"

#include <gtest/gtest.h>

#include <set>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;

RemoteRequest decodeRequest(const std::string& text) { return RemoteRequest::fromJSON(VelmoJSON::parse(text)); }
RemoteArgs decodeArgs(const std::string& text) { return RemoteArgs::fromJSON(VelmoJSON::parse(text)); }

TEST(RemoteOp, WireNamesAreDistinctAndMatchedExactly) {
  std::set<std::string_view> names;
  for (const RemoteOp op : allCases<RemoteOp>()) {
    // insert reports false for a name already in the set, which catches two operations that share
    // a wire name.
    EXPECT_TRUE(names.insert(rawValue(op)).second) << rawValue(op);
    EXPECT_EQ(fromRawValue<RemoteOp>(rawValue(op)), op);
  }
  // Matching neither folds case nor trims spaces, and a near miss gives nullopt rather than the
  // closest operation.
  for (const char* name : {"Hello", "mark_read", "markread", "live_tokens", "", " hello"}) {
    EXPECT_EQ(fromRawValue<RemoteOp>(name), std::nullopt) << name;
  }
}

TEST(RemoteArgs, EveryFieldCodesUnderItsKey) {
  RemoteArgs args;
  args.state = "pending";
  args.id = "abcdef";
  args.answer = VelmoAnswer{VelmoAnswer::Decision::allow, "ok", VelmoAnswer::Channel::lan, std::nullopt};
  args.cursor = 41;
  args.wait = 25;
  args.messages = 7;
  args.agent = "claude";
  args.sessionID = "s/1";
  args.text = "hi";
  args.clientID = "c1";
  // The three bytes become //79, which also shows that slashes are written without a backslash.
  // The empty image stays in the list as an empty text, so the positions of the others don't
  // shift.
  args.images = std::vector<std::vector<std::uint8_t>>{{0xff, 0xfe, 0xfd}, {}};
  args.liveTokens = LiveTokens{.start = std::string(16, 'a'), .updatedAt = 9};
  args.upTo = Date{} + 1700000000s;
  args.folder = "/Users/me/p";
  const std::string text = VelmoJSON::encode(args.toJSON());
  // Keys come out in alphabetical order at both levels, whatever order the fields were set in.
  // Values that are not set, such as the last member of the answer, leave no key behind.
  EXPECT_EQ(text,
            R"({"agent":"claude","answer":{"decision":"allow","text":"ok","via":"lan"},"clientID":"c1","cursor":41,)"
            R"("folder":"/Users/me/p","id":"abcdef","images":["//79",""],"liveTokens":{"start":"aaaaaaaaaaaaaaaa",)"
            R"("updatedAt":9},"messages":7,"sessionID":"s/1","state":"pending","text":"hi",)"
            R"("upTo":"2023-11-14T22:13:20Z","wait":25})");
  EXPECT_EQ(decodeArgs(text), args);

  EXPECT_EQ(VelmoJSON::encode(RemoteArgs{}.toJSON()), "{}");
  EXPECT_EQ(decodeArgs("{}"), RemoteArgs{});
}

TEST(RemoteArgs, NullIsAbsentWrongTypeFailsUnknownKeysIgnored) {
  for (const char* key : {"state", "id", "answer", "cursor", "wait", "messages", "agent", "sessionID", "text",
                          "clientID", "images", "liveTokens", "upTo", "folder"}) {
    // Built for one key at a time, so a field that rejects null is named in the failure output.
    EXPECT_EQ(decodeArgs(std::string(R"({")") + key + R"(":null})"), RemoteArgs{}) << key;
  }
  EXPECT_EQ(decodeArgs(R"({"prompt":"go","startID":"x"})"), RemoteArgs{});

  // Values are not converted: a number in quotes, a fraction or a boolean does not pass for an
  // integer. A field may be absent, but once present it must be complete, so an empty liveTokens
  // object fails. Dates need the full form with whole seconds.
  for (const char* text : {
           R"({"state":1})", R"({"id":true})", R"({"answer":"allow"})", R"({"answer":{"decision":"maybe"}})",
           R"({"cursor":"1"})", R"({"cursor":1.5})", R"({"wait":true})", R"({"messages":[]})",
           R"({"agent":1})", R"({"sessionID":{}})", R"({"text":2})", R"({"clientID":false})",
           R"({"images":"AAAA"})", R"({"images":[1]})", R"({"images":["not base64"]})", R"({"images":["AAA"]})",
           R"({"images":[null]})", R"({"liveTokens":"x"})", R"({"liveTokens":{}})", R"({"upTo":1700000000})",
           R"({"upTo":"2023-11-14"})", R"({"upTo":"2023-11-14T22:13:20.5Z"})", R"({"folder":1})", R"([])"}) {
    EXPECT_THROW(decodeArgs(text), DecodeError) << text;
  }
}

TEST(RemoteArgs, UpToComesBackInWholeSeconds) {
  RemoteArgs args;
  // The time ends in 20.75 seconds and comes back as 20, cut down rather than rounded up to 21.
  args.upTo = Date{} + 1700000000s + 750ms;
  const auto back = decodeArgs(VelmoJSON::encode(args.toJSON()));
  EXPECT_EQ(back.upTo, Date{} + 1700000000s);
}

TEST(RemoteRequest, EnvelopeCoding) {
  EXPECT_EQ(VelmoJSON::encode(RemoteRequest(RemoteOp::hello, 5, "r").toJSON()),
            R"({"args":{},"op":"hello","rid":"r","ts":5})");
  // The constructor takes a known operation or plain text. Plain text is stored as given, so
  // mark_read is not turned into markRead.
  EXPECT_EQ(RemoteRequest(RemoteOp::markRead, 1, "r").op, "markRead");
  EXPECT_EQ(RemoteRequest("mark_read", 1, "r").op, "mark_read");

  const RemoteRequest empty("hello", 5, "r");
  // Missing, null and empty args all decode to the same request, so a sender with nothing to pass
  // may use any of the three.
  for (const char* text : {R"({"op":"hello","ts":5,"rid":"r"})", R"({"op":"hello","ts":5,"rid":"r","args":null})",
                           R"({"op":"hello","ts":5,"rid":"r","args":{}})"}) {
    EXPECT_EQ(decodeRequest(text), empty) << text;
  }
  // Unknown names decode; the gate answers them.
  EXPECT_EQ(decodeRequest(R"({"op":"Hello","ts":5,"rid":"r"})").op, "Hello");
  EXPECT_EQ(decodeRequest(R"({"op":"poll","ts":5,"rid":"r","args":{"cursor":null}})").args.cursor, std::nullopt);

  // op, ts and rid must be present with the right type. A bad value inside args fails the whole
  // request instead of being dropped.
  for (const char* text : {R"({"ts":5,"rid":"r"})", R"({"op":null,"ts":5,"rid":"r"})", R"({"op":"hello","rid":"r"})",
                           R"({"op":"hello","ts":5})", R"({"op":"hello","ts":"5","rid":"r"})",
                           R"({"op":"hello","ts":5,"rid":7})", R"({"op":1,"ts":5,"rid":"r"})",
                           R"({"op":"hello","ts":5,"rid":"r","args":[]})",
                           R"({"op":"hello","ts":5,"rid":"r","args":{"cursor":"x"}})", R"("hello")"}) {
    EXPECT_THROW(decodeRequest(text), DecodeError) << text;
  }

  RemoteArgs args;
  args.agent = "codex";
  args.images = std::vector<std::vector<std::uint8_t>>{{1, 2, 3}};
  const RemoteRequest send(RemoteOp::send, 1700000000, "8d3c", args);
  EXPECT_EQ(decodeRequest(VelmoJSON::encode(send.toJSON())), send);
}

// Smallest type that fits the response template, which needs toJSON and a static fromJSON from its
// result.
struct Counted {
  std::int64_t n = 0;
  // The JSON library reads a list of pairs that start with a text as an object, so n = 3 gives
  // {"n":3} and not a nested array.
  nlohmann::json toJSON() const { return {{"n", n}}; }
  static Counted fromJSON(const nlohmann::json& value) { return {VelmoJSON::requiredInt(value, "n")}; }
};

TEST(RemoteResponse, EnvelopeCoding) {
  // A success has no error key and a failure has no result key; neither is written as null.
  EXPECT_EQ(VelmoJSON::encode(RemoteResponse<Counted>::success({3}).toJSON()), R"({"ok":true,"result":{"n":3}})");
  EXPECT_EQ(VelmoJSON::encode(RemoteResponse<Counted>::failure(RemoteErrorCode::unknownOp).toJSON()),
            R"({"error":"unknown_op","ok":false})");

  const auto success = RemoteResponse<Counted>::fromJSON(VelmoJSON::parse(R"({"ok":true,"result":{"n":4}})"));
  EXPECT_TRUE(success.ok);
  // Stops the test here if the result is absent, since the next line dereferences it.
  ASSERT_TRUE(success.result);
  EXPECT_EQ(success.result->n, 4);
  EXPECT_EQ(success.error, std::nullopt);
  // A null result is accepted and read as absent. The error stays the text that was received.
  const auto failure =
      RemoteResponse<Counted>::fromJSON(VelmoJSON::parse(R"({"ok":false,"error":"unknown_conversation","result":null})"));
  EXPECT_FALSE(failure.ok);
  EXPECT_FALSE(failure.result);
  EXPECT_EQ(failure.error, "unknown_conversation");

  // ok is required and must be a real boolean, so 1 is refused. An error thrown by the result's
  // own fromJSON, as for the quoted 4, passes out through the envelope.
  for (const char* text : {R"({})", R"({"ok":null})", R"({"ok":1})", R"({"ok":false,"error":5})",
                           R"({"ok":true,"result":{"n":"4"}})", R"([])"}) {
    EXPECT_THROW(RemoteResponse<Counted>::fromJSON(VelmoJSON::parse(text)), DecodeError) << text;
  }
}

}  // namespace
}  // namespace velmo
