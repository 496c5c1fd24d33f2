/*
 * Checks the JSON form of a message to an agent session in both directions. Optional keys are
 * written only with a value, and a null one reads like an absent one. A required key must be
 * present and of the right type, or DecodeError is thrown.
 */
#include "VelmoShared/Conversations/SendRequest.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

SendRequest decode(const char* text) { return SendRequest::fromJSON(VelmoJSON::parse(text)); }

TEST(SendRequest, WritesOptionalKeysOnlyWithAValueAndReadsThemBack) {
  const SendRequest bare{.agent = "claude", .sessionID = "s1", .text = "hi"};
  EXPECT_EQ(VelmoJSON::encode(bare.toJSON()), R"({"agent":"claude","sessionID":"s1","text":"hi"})");
  EXPECT_EQ(SendRequest::fromJSON(bare.toJSON()), bare);

  // The empty text is a value and survives the round trip.
  const SendRequest full{.agent = "codex", .sessionID = "s2", .text = "", .clientID = "c1", .images = {{"/9j/AQ=="}}};
  EXPECT_EQ(SendRequest::fromJSON(full.toJSON()), full);
  EXPECT_EQ(decode(R"({"agent":"a","sessionID":"s","text":"t","clientID":null,"images":null})"),
            (SendRequest{.agent = "a", .sessionID = "s", .text = "t"}));
}

TEST(SendRequest, AMissingOrMistypedKeyMakesTheBodyUnreadable) {
  // Optional keys are checked as well: a single number among the images rejects the whole body.
  for (const char* text : {R"({"sessionID":"s","text":"t"})", R"({"agent":"a","sessionID":null,"text":"t"})",
                           R"({"agent":"a","sessionID":"s","text":1})",
                           R"({"agent":"a","sessionID":"s","text":"t","images":["x",2]})",
                           R"({"agent":"a","sessionID":"s","text":"t","clientID":false})", R"(["agent"])"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(decode(text), DecodeError);
  }
}

}  // namespace
}  // namespace velmo
