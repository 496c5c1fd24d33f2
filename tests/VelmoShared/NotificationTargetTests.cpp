/*
 * Follows a notification's target through its forms: a kind with its fixed strings, a record name,
 * and the key-value data that travels with a notification. A target holds a kind and a Mac id plus
 * either a request id or, for messages, a session hash, and each form is checked in both
 * directions where it has two. Input that does not fit exactly must give no target, never a partly
 * filled one.
 */
#include "VelmoShared/Notifications/NotificationTarget.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using Kind = NotificationTarget::Kind;
using nlohmann::json;

// Valid samples: a Mac id is eight lowercase hex digits and the session hash below has 24.
constexpr std::string_view mac = "0a1b2c3d";
constexpr std::string_view hash = "0123456789abcdef01234567";

std::string text(std::string_view s) { return std::string(s); }

TEST(NotificationTarget, KindsSubscriptionsAndCategories) {
  // Rows must stand in the order of allCases, because the loop compares by index.
  struct Row {
    Kind kind;
    const char *raw, *subscription, *category;
  } rows[] = {
      {Kind::permission, "permission", "velmo-permission", "VELMO_PERMISSION"},
      {Kind::question, "question", "velmo-question", "VELMO_QUESTION"},
      {Kind::test, "test", "velmo-test", "VELMO_TEST"},
      {Kind::message, "message", "velmo-message", "VELMO_MESSAGE"},
  };
  // Stops the test on a mismatch, as the loop would otherwise index past the end of allCases.
  ASSERT_EQ(allCases<Kind>().size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(allCases<Kind>()[i], r.kind);
    EXPECT_EQ(rawValue(r.kind), r.raw);
    EXPECT_EQ(fromRawValue<Kind>(r.raw), r.kind);
    EXPECT_EQ(NotificationTarget::subscriptionID(r.kind), r.subscription);
    EXPECT_EQ(NotificationTarget::kindForSubscription(r.subscription), r.kind);
    EXPECT_EQ(NotificationTarget::categoryIdentifier(r.kind), r.category);
    EXPECT_EQ(NotificationTarget::kindForCategory(r.category), r.kind);
  }
  // Two categories lead back to permission, so this lookup is not a strict inverse of
  // categoryIdentifier.
  EXPECT_EQ(NotificationTarget::kindForCategory("VELMO_PERMISSION_REVIEW"), Kind::permission);
  // The last entry is a valid category, which shows that the two sets of names are not
  // interchangeable.
  for (const char* other : {"Velmo-permission", "velmo-permission ", "", "VELMO_PERMISSION"}) {
    EXPECT_EQ(NotificationTarget::kindForSubscription(other), std::nullopt) << other;
  }
  for (const char* other : {"velmo_permission", "VELMO_REVIEW", ""}) {
    EXPECT_EQ(NotificationTarget::kindForCategory(other), std::nullopt) << other;
  }
  EXPECT_EQ(fromRawValue<Kind>("Permission"), std::nullopt);

  NotificationTarget permission(Kind::permission, text(mac), "abc");
  EXPECT_EQ(permission.categoryIdentifier(), "VELMO_PERMISSION");
  permission.reviewOnly = true;
  EXPECT_EQ(permission.categoryIdentifier(), "VELMO_PERMISSION_REVIEW");
  NotificationTarget question(Kind::question, text(mac), "abc");
  question.reviewOnly = true;
  EXPECT_EQ(question.categoryIdentifier(), "VELMO_QUESTION") << "only permissions have a review category";
}

// A "msg." name settles the kind by itself, so the first case gives a message even though
// permission is passed. A "req." name does not say what was asked: it needs a kind from the
// caller, and message is refused there. Other prefixes never give a target.
TEST(NotificationTarget, FromRecordNames) {
  const std::string request = "req." + text(mac) + ".abc123";
  const std::string message = "msg." + text(mac) + "." + text(hash);
  struct Case {
    std::string name;
    std::optional<Kind> kind;
    std::optional<NotificationTarget> target;
  } cases[] = {
      {message, Kind::permission, NotificationTarget::message(text(mac), text(hash))},
      {message, std::nullopt, NotificationTarget::message(text(mac), text(hash))},
      {request, Kind::question, NotificationTarget(Kind::question, text(mac), "abc123")},
      {request, Kind::test, NotificationTarget(Kind::test, text(mac), "abc123")},
      {request, std::nullopt, std::nullopt},
      {request, Kind::message, std::nullopt},
      {"req.abc123", Kind::permission, std::nullopt},  // the old form without a Mac id
      {"cnv." + text(mac) + "." + text(hash), Kind::message, std::nullopt},
      {"mst." + text(mac) + "." + text(hash), std::nullopt, std::nullopt},
      {"cap." + text(mac) + ".start", Kind::permission, std::nullopt},
      {"req." + text(mac) + ".ABC", Kind::permission, std::nullopt},
      {"", Kind::permission, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NotificationTarget::fromRecordName(c.name, c.kind), c.target) << c.name;
}

TEST(NotificationTarget, UserInfoReadsBackAsWritten) {
  NotificationTarget review(Kind::permission, text(mac), "abc");
  review.reviewOnly = true;
  const NotificationTarget targets[] = {
      NotificationTarget(Kind::permission, text(mac), "abc"),
      NotificationTarget(Kind::question, text(mac), "q1"),
      NotificationTarget(Kind::test, text(mac), "t1"),
      NotificationTarget::message(text(mac), text(hash)),
  };
  for (const auto& target : targets) {
    const json info = target.userInfo();
    EXPECT_EQ(NotificationTarget::fromUserInfo(info), target) << info.dump();
  }
  // Comparing whole objects also rules out extra keys. Requests write "velmo.request" and messages
  // write "velmo.session", never both.
  EXPECT_EQ(json(targets[0].userInfo()), (json{{"velmo.kind", "permission"}, {"velmo.mac", mac}, {"velmo.request", "abc"}}));
  EXPECT_EQ(json(targets[3].userInfo()), (json{{"velmo.kind", "message"}, {"velmo.mac", mac}, {"velmo.session", hash}}));

  // The flag is lost on the way, so a target read back has the ordinary permission category until
  // the flag is set again.
  const auto back = NotificationTarget::fromUserInfo(json(review.userInfo()));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->reviewOnly);
  EXPECT_EQ(back->categoryIdentifier(), "VELMO_PERMISSION");
  EXPECT_EQ(json(review.userInfo()), json(targets[0].userInfo())) << "reviewOnly is not written";
}

TEST(NotificationTarget, UserInfoThatGivesNoTarget) {
  const json good = {{"velmo.kind", "question"}, {"velmo.mac", mac}, {"velmo.request", "abc"}};
  // Copies the valid data and changes one key, so each case built with it has a single fault. A
  // discarded value stands for removing the key, which keeps null free to be tested as a real
  // value.
  const auto with = [&](const char* key, json value) {
    json info = good;
    if (value.is_discarded()) {
      info.erase(key);
    } else {
      info[key] = std::move(value);
    }
    return info;
  };
  const json gone = json::value_t::discarded;
  const json cases[] = {
      with("velmo.kind", gone),
      with("velmo.kind", "Question"),
      with("velmo.kind", "notice"),
      with("velmo.kind", 1),
      with("velmo.mac", gone),
      with("velmo.mac", "0a1b2c3"),   // 7 characters
      with("velmo.mac", "0A1B2C3D"),
      with("velmo.mac", json::array({"0a1b2c3d"})),
      with("velmo.request", gone),
      with("velmo.request", "Abc"),
      with("velmo.request", 12),
      with("velmo.request", nullptr),
      {{"velmo.kind", "message"}, {"velmo.mac", mac}, {"velmo.request", "abc"}},  // no session
      {{"velmo.kind", "message"}, {"velmo.mac", mac}, {"velmo.session", "0123"}},
      {{"velmo.kind", "message"}, {"velmo.mac", mac}, {"velmo.session", true}},
      json::array({"velmo.kind", "question"}),
      json("velmo.kind"),
      json(),
  };
  // Without this check the cases below could all pass because the starting data was itself
  // refused.
  ASSERT_TRUE(NotificationTarget::fromUserInfo(good));
  for (const auto& info : cases) EXPECT_EQ(NotificationTarget::fromUserInfo(info), std::nullopt) << info.dump();
  // Other keys are left alone.
  json extra = good;
  // Notification payloads carry the system's "aps" entry next to the app's own keys.
  extra["aps"] = {{"alert", "x"}};
  EXPECT_TRUE(NotificationTarget::fromUserInfo(extra));
}

}  // namespace
}  // namespace velmo
