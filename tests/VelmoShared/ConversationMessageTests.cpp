/*
 * Covers a conversation message, its delivery status and its turn outcome, from building to JSON
 * and back. The constructor drops optional values that break its rules, so an invalid one never
 * reaches the encoded text. Decoding is strict about the core keys and about the type of images,
 * but treats a bad delivery, outcome or client id as absent. A delivery status read on its own is
 * strict; the message is what turns its error into a missing value. Delivery states move forward
 * only.
 */
#include "VelmoShared/Conversations/ConversationMessage.h"

#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

namespace velmo {
namespace {

using nlohmann::json;
using testing::repeat;
using Role = ConversationMessage::Role;
using State = DeliveryStatus::State;

// Dereferenced without a check, so callers must pass a date that parses.
Date at(std::string_view text) { return *VelmoJSON::parseDate(text); }

TEST(ConversationMessage, ClipCountsCharacters) {
  // Two code points and eight bytes, but one character on screen, so it exposes a clip that counts
  // bytes or code points.
  const std::string flag = "\U0001F1E9\U0001F1EA";
  // The ellipsis takes one place of the limit: six letters at limit 5 keep four. At limit 0 text
  // that is not empty still gives the ellipsis. Three accented letters fit a limit of 3 although
  // they are six code points.
  struct Case {
    std::string text;
    std::size_t limit;
    std::string clipped;
  } cases[] = {
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcd\u2026"},
      {"ab", 1, "\u2026"},
      {"a", 1, "a"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {repeat(flag, 3), 2, flag + "\u2026"},
      {repeat("e\u0301", 3), 3, repeat("e\u0301", 3)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConversationMessage::clip(c.text, c.limit), c.clipped) << c.text << " " << c.limit;
}

TEST(ConversationMessage, ValidSessionIDs) {
  // An id has 1 to 128 characters, ASCII letters and digits plus a few marks, and may not begin
  // with a dot. The row with a null byte passes its length, since the literal alone would end at
  // that byte.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {repeat("a", 128), true},
      {repeat("a", 129), false},
      {"", false},
      {".hidden", false},
      {"a.b", true},
      {"Az09-:_.", true},
      {"0b8f1c2e-7a4d-4c39-9e1b-2f6a5d3c8e71", true},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"caf\u00e9", false},
      {"a\nb", false},
      {std::string("a\0b", 3), false},
      {"a|b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ConversationMessage::isValidSessionID(c.id), c.valid) << c.id;
}

TEST(ConversationMessage, MakesIDsFromTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string id = ConversationMessage::makeID();
    ASSERT_EQ(id.size(), 12u);
    // The letter l is missing from the alphabet, which leaves 35 characters.
    EXPECT_EQ(id.find_first_not_of("abcdefghijkmnopqrstuvwxyz0123456789"), std::string::npos) << id;
    seen.insert(id);
  }
  // Twelve places of 35 characters give about 3.4 × 10^18 ids, so a repeat among 500 points to a
  // poor random source.
  EXPECT_EQ(seen.size(), 500u);
}

TEST(ConversationMessage, BuildingDropsOutOfBoundsOptionals) {
  const Date t = at("2026-01-02T03:04:05Z");
  // Only the optional values vary between the checks. Delivery is passed as absent, since its
  // rules are tested separately.
  const auto build = [&](Role role, std::optional<std::vector<std::string>> images, std::optional<std::string> clientID,
                         std::optional<TurnOutcome> outcome) {
    return ConversationMessage("m1", "claude", "s1", role, "hi", t, std::move(images), std::move(clientID),
                               std::nullopt, outcome);
  };
  // An empty list is stored as no list, which keeps the images key out of the JSON.
  EXPECT_FALSE(build(Role::user, std::vector<std::string>{}, {}, {}).images());
  EXPECT_EQ(build(Role::user, std::vector<std::string>{"a.jpg", "b.png"}, {}, {}).imageCount(), 2u);
  EXPECT_EQ(build(Role::user, {}, {}, {}).imageCount(), 0u);
  // The limit is 64 bytes, and a longer id is dropped whole, because a cut one would be a
  // different id.
  EXPECT_EQ(build(Role::user, {}, repeat("c", 64), {}).clientID(), repeat("c", 64));
  EXPECT_FALSE(build(Role::user, {}, repeat("c", 65), {}).clientID());
  EXPECT_FALSE(build(Role::user, {}, repeat("\u00e9", 33), {}).clientID());  // 66 bytes in 33 characters
  EXPECT_FALSE(build(Role::user, {}, "", {}).clientID());
  // An outcome belongs to assistant messages; on a user message it is discarded.
  EXPECT_FALSE(build(Role::user, {}, {}, TurnOutcome::failed).outcome());
  EXPECT_EQ(build(Role::assistant, {}, {}, TurnOutcome::failed).outcome(), TurnOutcome::failed);
  // The text is kept as given, however long.
  const std::string longText = repeat("x", 9000);
  EXPECT_EQ(ConversationMessage("m", "claude", "s", Role::assistant, longText, t).text(), longText);

  // All three optional values break a rule here, and none leaves a key behind.
  EXPECT_EQ(
      VelmoJSON::encode(build(Role::user, std::vector<std::string>{}, "", TurnOutcome::interrupted).toJSON()),
      R"({"agent":"claude","createdAt":"2026-01-02T03:04:05Z","id":"m1","role":"user","sessionID":"s1","text":"hi"})");
}

TEST(ConversationMessageJSON, EncodesEveryKeyWhenPresentAndRoundTrips) {
  // Every optional value is valid here: the role allows an outcome, and the failed state allows a
  // reason.
  ConversationMessage m(
      "m1", "codex", "s1", Role::assistant, "done", at("2026-01-02T03:04:05Z"), std::vector<std::string>{"a.jpg"},
      "c-1", DeliveryStatus(State::failed, at("2026-01-02T03:04:09Z"), "session_ended"), TurnOutcome::interrupted);
  const std::string text = VelmoJSON::encode(m.toJSON());
  EXPECT_EQ(
      text,
      R"({"agent":"codex","clientID":"c-1","createdAt":"2026-01-02T03:04:05Z",)"
      R"("delivery":{"at":"2026-01-02T03:04:09Z","reason":"session_ended","state":"failed"},)"
      R"("id":"m1","images":["a.jpg"],"outcome":"interrupted","role":"assistant","sessionID":"s1","text":"done"})");
  // Equality holds after the trip through text because both dates are whole seconds.
  EXPECT_EQ(ConversationMessage::fromJSON(VelmoJSON::parse(text)), m);
}

TEST(ConversationMessageJSON, CoreKeysStrictAndExtrasLenient) {
  // The valid starting point: each case below spoils or adds one thing, so a failure can be traced
  // to it.
  const json good = json::parse(
      R"({"id":"m1","agent":"claude","sessionID":"s1","role":"user","text":"hi","createdAt":"2026-01-02T03:04:05Z"})");
  const json goodDelivery = json{{"state", "queued"}, {"at", "2026-01-02T03:04:06Z"}};
  // With decodes false the case expects DecodeError. A null check means that decoding without an
  // error is enough.
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool decodes;
    std::function<void(const ConversationMessage&)> check;
  } cases[] = {
      {"unknown keys are ignored", [](json& j) { j["extra"] = 1; }, true, nullptr},
      {"delivery read", [&](json& j) { j["delivery"] = goodDelivery; }, true,
       [](const ConversationMessage& m) { EXPECT_EQ(m.delivery->state(), State::queued); }},
      {"delivery with an unknown state",
       [](json& j) {
         // An unknown state makes DeliveryStatus::fromJSON throw, but inside a message it costs
         // just the delivery, not the message.
         j["delivery"] = json{{"state", "lost"}, {"at", "2026-01-02T03:04:06Z"}};
       },
       true, [](const ConversationMessage& m) { EXPECT_FALSE(m.delivery); }},
      {"delivery with a fractional date",
       [](json& j) {
         // Dates take whole seconds only. The same fraction in createdAt, a core key, rejects the
         // message.
         j["delivery"] = json{{"state", "queued"}, {"at", "2026-01-02T03:04:06.5Z"}};
       },
       true, [](const ConversationMessage& m) { EXPECT_FALSE(m.delivery); }},
      {"delivery not an object", [](json& j) { j["delivery"] = "queued"; }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.delivery); }},
      {"unknown outcome",
       [](json& j) {
         // The role must change too: on the user message the outcome would be dropped anyway, and
         // the case would pass without testing the unknown value.
         j["role"] = "assistant";
         j["outcome"] = "crashed";
       },
       true, [](const ConversationMessage& m) { EXPECT_FALSE(m.outcome()); }},
      {"outcome a number",
       [](json& j) {
         j["role"] = "assistant";
         j["outcome"] = 1;
       },
       true, [](const ConversationMessage& m) { EXPECT_FALSE(m.outcome()); }},
      {"outcome on a user message", [](json& j) { j["outcome"] = "failed"; }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.outcome()); }},
      {"outcome on an assistant message",
       [](json& j) {
         // The one case in which an outcome survives, proving that the empty results around it
         // come from their faults.
         j["role"] = "assistant";
         j["outcome"] = "failed";
       },
       true, [](const ConversationMessage& m) { EXPECT_EQ(m.outcome(), TurnOutcome::failed); }},
      {"clientID a number", [](json& j) { j["clientID"] = 7; }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.clientID()); }},
      {"clientID too long", [](json& j) { j["clientID"] = repeat("c", 65); }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.clientID()); }},
      {"empty images", [](json& j) { j["images"] = json::array(); }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.images()); }},
      {"null images", [](json& j) { j["images"] = nullptr; }, true,
       [](const ConversationMessage& m) { EXPECT_FALSE(m.images()); }},
      {"images not a list", [](json& j) { j["images"] = "a.jpg"; }, false, nullptr},
      {"images hold a number",
       [](json& j) {
         // A single wrong element rejects the whole message; images may be absent, null or empty,
         // but not mistyped.
         j["images"] = json::array({"a.jpg", 1});
       },
       false, nullptr},
      {"unknown role", [](json& j) { j["role"] = "system"; }, false, nullptr},
      {"role in another case", [](json& j) { j["role"] = "User"; }, false, nullptr},
      {"id missing", [](json& j) { j.erase("id"); }, false, nullptr},
      {"text null", [](json& j) { j["text"] = nullptr; }, false, nullptr},
      {"sessionID a number", [](json& j) { j["sessionID"] = 1; }, false, nullptr},
      {"date with a fraction", [](json& j) { j["createdAt"] = "2026-01-02T03:04:05.123Z"; }, false, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    json j = good;
    c.change(j);
    if (!c.decodes) {
      EXPECT_THROW(ConversationMessage::fromJSON(j), DecodeError) << c.what;
      continue;
    }
    // Catching the error here reports the case by name and lets the remaining cases run.
    try {
      const ConversationMessage m = ConversationMessage::fromJSON(j);
      if (c.check) c.check(m);
    } catch (const DecodeError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
  EXPECT_THROW(ConversationMessage::fromJSON(json::array()), DecodeError);
}

TEST(DeliveryStatus, KeepsAReasonOnlyWhenFailedAndCutsIt) {
  const Date t = at("2026-01-02T03:04:05Z");
  // A reason is meant for failures, so building a queued status with one drops it.
  EXPECT_FALSE(DeliveryStatus(State::queued, t, "expired").reason());
  EXPECT_EQ(DeliveryStatus(State::failed, t, "expired").reason(), "expired");
  // Fifty emoji are cut to 40 characters, and unlike clipped message text no ellipsis is added.
  EXPECT_EQ(DeliveryStatus(State::failed, t, repeat("\U0001F600", 50)).reason(), repeat("\U0001F600", 40));
  EXPECT_FALSE(DeliveryStatus(State::failed, t).reason());

  // Decoding takes a stored status as it is.
  const DeliveryStatus stored = DeliveryStatus::fromJSON(
      json{{"state", "delivered"}, {"at", "2026-01-02T03:04:05Z"}, {"reason", repeat("r", 50)}});
  // Fifty characters survive, ten more than building would allow, so decoding does not go through
  // the cut.
  EXPECT_EQ(stored.reason(), repeat("r", 50));
  EXPECT_THROW(DeliveryStatus::fromJSON(json{{"state", "lost"}, {"at", "2026-01-02T03:04:05Z"}}), DecodeError);
  EXPECT_THROW(DeliveryStatus::fromJSON(json{{"state", "queued"}}), DecodeError);
  // A mistyped reason is an error here, not an absent value.
  EXPECT_THROW(DeliveryStatus::fromJSON(json{{"state", "failed"}, {"at", "2026-01-02T03:04:05Z"}, {"reason", 3}}),
               DecodeError);
}

TEST(DeliveryStatus, MovesOnlyForward) {
  // Rows: from none, received, queued, delivered, failed; columns: to received, queued, delivered, failed.
  const std::optional<State> from[] = {std::nullopt, State::received, State::queued, State::delivered, State::failed};
  // The false diagonal means that repeating a state is not a move. Steps may be skipped, as from
  // received straight to delivered, while delivered and failed are both final and allow nothing
  // further.
  const bool allowed[5][4] = {
      {true, true, true, true},     {false, true, true, true},    {false, false, true, true},
      {false, false, false, false}, {false, false, false, false},
  };
  // The columns rely on allCases listing the states in the order received, queued, delivered,
  // failed. A new state needs its own row and column in the table.
  const auto to = allCases<State>();
  for (std::size_t row = 0; row < 5; ++row) {
    for (std::size_t column = 0; column < to.size(); ++column) {
      EXPECT_EQ(DeliveryStatus::canMove(from[row], to[column]), allowed[row][column])
          << (from[row] ? rawValue(*from[row]) : "none") << " -> " << rawValue(to[column]);
    }
  }
}

TEST(TurnOutcome, FallbackTexts) {
  EXPECT_EQ(fallbackText(TurnOutcome::interrupted), "Stopped before replying (interrupted).");
  EXPECT_EQ(fallbackText(TurnOutcome::failed), "Could not reply (error).");
  // A third outcome would need a fallback text of its own and a check above.
  EXPECT_EQ(allCases<TurnOutcome>().size(), 2u);
}

}  // namespace
}  // namespace velmo
