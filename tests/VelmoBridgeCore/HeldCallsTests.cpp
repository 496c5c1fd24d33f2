/*
 * Checks the two limits of HeldCalls, on image bytes and on entries, and the age at which an entry
 * expires. hold() returns the entries it pushed out, oldest first in line, so the tests read
 * evictions from its result.
 */
#include "VelmoBridgeCore/Bridge/HeldCalls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using ::testing::ElementsAre;

// One image of the given size, so the image total can be steered to the byte.
HeldCalls::Entry message(std::string record, std::size_t imageBytes) {
  SendPayload payload("claude", "s1", "hi", 0, std::string(32, 'a'));
  return {std::move(record), HubCall{HubCall::Message{std::move(payload), {Sealed::Bytes(imageBytes, 1)}}}, {}};
}

// Carries no image, so it counts towards the number of entries and adds nothing to the image
// total.
HeldCalls::Entry answer(std::string record) {
  return {std::move(record), HubCall{HubCall::Answer{"aaa", VelmoAnswer::ack()}}, {}};
}

std::vector<std::string> records(const std::vector<HeldCalls::Entry>& entries) {
  std::vector<std::string> out;
  for (const HeldCalls::Entry& entry : entries) out.push_back(entry.record);
  return out;
}

TEST(HeldCalls, TheOldestEntriesMakeRoomForImagesOverTheCap) {
  HeldCalls held;
  EXPECT_TRUE(held.hold(message("a", 6'000'000)).empty());
  EXPECT_TRUE(held.hold(answer("b")).empty());
  EXPECT_TRUE(held.hold(message("c", HeldCalls::maxImageBytes - 6'000'000)).empty()) << "the cap is inclusive";
  // The total was exactly at the cap. Dropping "a" frees 6,000,000 bytes for the 1 needed, so "b"
  // and "c" stay.
  EXPECT_THAT(records(held.hold(message("d", 1))), ElementsAre("a"));
  EXPECT_EQ(held.imageBytes(), HeldCalls::maxImageBytes - 6'000'000 + 1);
  EXPECT_TRUE(held.holds("b"));
  EXPECT_FALSE(held.holds("a"));

  // Taking them all out leaves nothing behind, images included.
  EXPECT_EQ(held.takeAll().size(), 3u);
  EXPECT_EQ(held.imageBytes(), 0u);
}

TEST(HeldCalls, AFullListPushesOutItsOldestEntry) {
  HeldCalls held;
  for (std::size_t i = 0; i < HeldCalls::capacity; ++i) ASSERT_TRUE(held.hold(answer(std::to_string(i))).empty());
  EXPECT_THAT(records(held.hold(answer("last"))), ElementsAre("0"));
  EXPECT_EQ(held.size(), HeldCalls::capacity);
  const std::deque<HeldCalls::Entry> all = held.takeAll();
  EXPECT_EQ(all.front().record, "1");
  EXPECT_EQ(all.back().record, "last");
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(held.imageBytes(), 0u);
}

TEST(HeldCalls, AnEntryExpiresOnlyPastItsLifetime) {
  HeldCalls::Entry entry = answer("a");
  // An age equal to the lifetime still counts as alive.
  EXPECT_FALSE(HeldCalls::expired(entry, entry.since + HeldCalls::lifetime));
  EXPECT_TRUE(HeldCalls::expired(entry, entry.since + HeldCalls::lifetime + std::chrono::seconds(1)));
}

}  // namespace
}  // namespace velmo
