/*
 * Checks how ImageAssembly joins a message with the image chunks it lists, whichever comes first.
 * An add that completes a message returns it as ready with its images, or as invalid when the
 * chunks don't match what it declares, and either way the assembly lets go of both. What stays
 * incomplete is held up to a byte cap and a lifetime. Times are passed in by the caller, so the
 * tests choose them freely and never wait.
 */
#include "VelmoBridgeCore/Replies/ImageAssembly.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using Bytes = Sealed::Bytes;
using Outcome = ImageAssembly::Outcome;

const Date start = Date(std::chrono::seconds(1'766'000'000));
constexpr std::string_view phone = "1111111111111111";
constexpr std::string_view otherPhone = "2222222222222222";

// Thirty-two lower case hex digits padded with zeros, so rid(26) ends in "1a" and ids sort as text
// in the order of their numbers.
std::string rid(unsigned number) {
  char text[33];
  std::snprintf(text, sizeof text, "%032x", number);
  return text;
}

// A message and its chunks: image i is cut into the given chunk sizes, its bytes all 'i'+1.
struct Message {
  SendPayload send;
  std::vector<ImagePart> parts;
  std::vector<Bytes> images;
};

// Builds a matching set that a test may then spoil. Chunk ids count up from number * 100, so
// message 1 has chunks 101, 102 and on, and message 2 starts at 201; the ranges stay apart for up
// to 100 chunks a message.
Message message(unsigned number, const std::vector<std::vector<std::size_t>>& chunkSizes) {
  Message out{SendPayload("claude", "session-1", "look", 1'766'000'000, rid(number)), {}, {}};
  std::vector<ImageManifest> manifests;
  unsigned partNumber = number * 100;
  for (std::size_t i = 0; i < chunkSizes.size(); ++i) {
    Bytes image;
    ImageManifest manifest;
    for (const std::size_t size : chunkSizes[i]) {
      // The fill byte depends on the image and on the chunk's offset in it: sizes {5, 3} in the
      // first image give bytes of 1, then of 6. Chunks joined in the wrong order therefore change
      // the digest.
      const Bytes data(size, static_cast<std::uint8_t>(i + 1 + image.size() % 7));
      out.parts.emplace_back(rid(++partNumber), rid(number), 1'766'000'000, data);
      manifest.parts.push_back(out.parts.back().rid);
      image.insert(image.end(), data.begin(), data.end());
    }
    manifest.bytes = static_cast<std::int64_t>(image.size());
    // Taken over the joined image and not per chunk, so it also covers the order of the chunks.
    manifest.sha256 = ImageManifest::digest(image);
    manifests.push_back(std::move(manifest));
    out.images.push_back(std::move(image));
  }
  out.send.images = std::move(manifests);
  return out;
}

// Every chunk at `at`; the outcomes of all adds together.
std::vector<Outcome> addParts(ImageAssembly& assembly, const std::vector<ImagePart>& parts, Date at,
                              std::string_view keyID = phone) {
  std::vector<Outcome> outcomes;
  for (const ImagePart& part : parts) {
    const auto added = assembly.add(part, std::string(keyID), at);
    EXPECT_TRUE(added.accepted) << part.rid;
    outcomes.insert(outcomes.end(), added.outcomes.begin(), added.outcomes.end());
  }
  return outcomes;
}

void expectEmpty(const ImageAssembly& assembly) {
  EXPECT_EQ(assembly.waitingCount(), 0u);
  EXPECT_EQ(assembly.partCount(), 0u);
  EXPECT_EQ(assembly.heldBytes(), 0u);
}

TEST(ImageAssembly, AMessageWithoutImagesComesStraightBack) {
  ImageAssembly assembly;
  const SendPayload plain("claude", "session-1", "hi", 1'766'000'000, rid(1));
  EXPECT_EQ(assembly.add(plain, std::string(phone), start), std::vector{Outcome::ready(plain, {})});
  expectEmpty(assembly);

  // Nothing is stored, so nothing expires either.
  const Message old = message(2, {{4}});
  assembly.add(old.send, std::string(phone), start);
  // The waiting message is 901 s old, which is past its lifetime, yet it stays: a message without
  // images returns before anything is expired.
  assembly.add(plain, std::string(phone), start + 901s);
  EXPECT_EQ(assembly.waitingCount(), 1u);
}

TEST(ImageAssembly, JoinsChunksThatComeBeforeOrAfterTheirMessage) {
  const Message m = message(1, {{5, 3}, {4}});
  {
    ImageAssembly assembly;
    EXPECT_TRUE(addParts(assembly, m.parts, start).empty());
    EXPECT_EQ(assembly.partCount(), 3u);
    EXPECT_EQ(assembly.heldBytes(), 12u);
    EXPECT_EQ(assembly.add(m.send, std::string(phone), start + 1s), std::vector{Outcome::ready(m.send, m.images)});
    expectEmpty(assembly);
  }
  {
    ImageAssembly assembly;
    EXPECT_TRUE(assembly.add(m.send, std::string(phone), start).empty());
    EXPECT_EQ(assembly.waitingCount(), 1u);
    const std::vector<ImagePart> allButLast(m.parts.begin(), m.parts.end() - 1);
    EXPECT_TRUE(addParts(assembly, allButLast, start).empty());
    // The chunk that completes the set brings the outcome, with the images in the message's order.
    EXPECT_EQ(addParts(assembly, {m.parts.back()}, start), std::vector{Outcome::ready(m.send, m.images)});
    expectEmpty(assembly);
  }
}

TEST(ImageAssembly, HandsOutOnlyImagesThatMatchWhatTheMessageDeclares) {
  struct Row {
    const char* what;
    std::function<void(Message&)> change;
    std::string_view chunkKey;
    bool ready;
  };
  // Each change after the first row breaks one rule and leaves the others intact. The short chunk
  // misses the declared size, while the flipped bit and the swapped chunks keep the size and are
  // caught by the digest.
  const std::vector<Row> rows = {
      {"every chunk as listed", [](Message&) {}, phone, true},
      {"a chunk of another message", [](Message& m) { m.parts[1].message = rid(9); }, phone, false},
      {"chunks of another key", [](Message&) {}, otherPhone, false},
      {"one byte short", [](Message& m) { m.parts[2].data.pop_back(); }, phone, false},
      {"a second image with another digest", [](Message& m) { m.parts[2].data[0] ^= 1; }, phone, false},
      {"a first image with chunks swapped",
       [](Message& m) { std::swap(m.send.images->at(0).parts[0], m.send.images->at(0).parts[1]); }, phone, false},
  };
  for (const Row& row : rows) {
    Message m = message(1, {{5, 3}, {4}});
    row.change(m);
    ImageAssembly assembly;
    assembly.add(m.send, std::string(phone), start);
    const std::vector<Outcome> outcomes = addParts(assembly, m.parts, start, row.chunkKey);
    // One outcome for the whole set. An invalid message is handed back as it was added, and its
    // chunks are dropped with it, even those that came under another key.
    const std::vector<Outcome> expected{row.ready ? Outcome::ready(m.send, m.images) : Outcome::invalid(m.send)};
    EXPECT_EQ(outcomes, expected) << row.what;
    expectEmpty(assembly);
  }
}

TEST(ImageAssembly, KeepsTheFirstCopyOfARepeatedChunk) {
  const Message m = message(1, {{4}});
  ImageAssembly assembly;
  assembly.add(m.parts[0], std::string(phone), start);
  ImagePart copy = m.parts[0];
  // Same id and size but other bytes, so the ready images below tell which copy was kept.
  copy.data.assign(4, 0xEE);
  EXPECT_EQ(assembly.add(copy, std::string(phone), start), ImageAssembly::PartAdded{});
  EXPECT_EQ(assembly.heldBytes(), 4u);
  EXPECT_EQ(assembly.add(m.send, std::string(phone), start), std::vector{Outcome::ready(m.send, m.images)});
}

TEST(ImageAssembly, HoldsAtMost12MiBOfChunks) {
  // 20 chunks of 600,000 bytes and one of 582,912 fill the cap exactly.
  std::vector<std::size_t> sizes(20, 600'000);
  sizes.push_back(582'912);
  const Message full = message(1, {sizes});
  ImageAssembly assembly;
  // These twenty chunks come to 12,000,000 bytes and leave 582,912 free.
  const std::vector<ImagePart> allButLast(full.parts.begin(), full.parts.end() - 1);
  addParts(assembly, allButLast, start);
  const Message extra = message(2, {{1}});
  // One byte more than the room left. The refusal must not change the total, or the last chunk,
  // which fits exactly, would be refused as well.
  const ImagePart oneTooMany(extra.parts[0].rid, extra.parts[0].message, 1'766'000'000, Bytes(582'913, 1));
  EXPECT_FALSE(assembly.add(oneTooMany, std::string(phone), start).accepted);
  EXPECT_TRUE(assembly.add(full.parts.back(), std::string(phone), start).accepted);
  EXPECT_EQ(assembly.heldBytes(), ImageAssembly::maxHeldBytes);
  EXPECT_FALSE(assembly.add(extra.parts[0], std::string(phone), start).accepted);
  // Completing the message frees the room.
  EXPECT_EQ(assembly.add(full.send, std::string(phone), start), std::vector{Outcome::ready(full.send, full.images)});
  // The same chunk was refused a moment ago; a refusal leaves no mark against its id.
  EXPECT_TRUE(assembly.add(extra.parts[0], std::string(phone), start).accepted);
}

TEST(ImageAssembly, GivesUpWhatOutlivesItsLifetimeEachOnItsOwnClock) {
  const Message a = message(3, {{4, 4}});
  const Message b = message(1, {{4}});
  const Message c = message(2, {{4}});
  ImageAssembly assembly;
  assembly.add(a.send, std::string(phone), start);
  assembly.add(b.send, std::string(phone), start);
  // The chunk comes 100 s after its message and gets a lifetime of its own; it doesn't extend the
  // message's.
  assembly.add(a.parts[0], std::string(phone), start + 100s);
  assembly.add(c.send, std::string(phone), start + 100s);

  EXPECT_TRUE(assembly.expire(start + 900s).empty());
  EXPECT_EQ(assembly.waitingCount(), 3u);
  // At 900 s an entry is still alive, at 901 s it is given up. The two come back by rid, 1 before
  // 3, although `a` was added first.
  EXPECT_EQ(assembly.expire(start + 901s), (std::vector{b.send, a.send}));
  EXPECT_EQ(assembly.waitingCount(), 1u);
  // The chunk of the given-up message stays until its own lifetime ends.
  EXPECT_EQ(assembly.partCount(), 1u);
  // Now `c` is 901 s old, and so is the chunk left from `a`, which goes without being reported.
  EXPECT_EQ(assembly.expire(start + 1001s), std::vector{c.send});
  expectEmpty(assembly);
}

TEST(ImageAssembly, AnAddExpiresFirst) {
  const Message old = message(1, {{4}});
  const Message late = message(2, {{4}});
  ImageAssembly assembly;
  assembly.add(old.send, std::string(phone), start);
  assembly.add(late.parts[0], std::string(phone), start);
  // The message's chunk comes too late: both are gone before it is held.
  EXPECT_TRUE(assembly.add(old.parts[0], std::string(phone), start + 901s).outcomes.empty());
  EXPECT_EQ(assembly.waitingCount(), 0u);
  // The one left is the chunk just added. Had the other message's chunk survived, there would be
  // two.
  EXPECT_EQ(assembly.partCount(), 1u);
}

TEST(ImageAssembly, AMessageAddedAgainReplacesTheWaitingOne) {
  const Message first = message(1, {{4}});
  // Both versions share the message id and the chunk id 101 but declare 4 and 2 bytes, so the
  // 2-byte chunk completes the message only if the newer manifest is in force.
  Message again = message(1, {{2}});
  again.send.text = "look again";
  ImageAssembly assembly;
  assembly.add(first.send, std::string(phone), start);
  assembly.add(again.send, std::string(phone), start);
  EXPECT_EQ(assembly.waitingCount(), 1u);
  EXPECT_EQ(addParts(assembly, again.parts, start), std::vector{Outcome::ready(again.send, again.images)});
}

TEST(ImageAssembly, AChunkListedTwiceGoesToTheFirstCompleteMessageByRid) {
  {
    // Both complete once the shared chunk comes: the lower rid takes it, the other waits on.
    const Message one = message(1, {{4}});
    Message two = message(2, {{3}});
    // The second message now needs its own chunk 201 and also chunk 101 of the first.
    two.send.images->push_back(one.send.images->at(0));
    ImageAssembly assembly;
    // Added first on purpose: the choice goes by rid and not by arrival.
    assembly.add(two.send, std::string(phone), start);
    assembly.add(one.send, std::string(phone), start);
    EXPECT_TRUE(addParts(assembly, two.parts, start).empty());
    EXPECT_EQ(addParts(assembly, one.parts, start), std::vector{Outcome::ready(one.send, one.images)});
    EXPECT_EQ(assembly.waitingCount(), 1u);
    // Chunk 101 left with the first message, so this one can't complete and is given up at the end
    // of its lifetime.
    EXPECT_EQ(assembly.expire(start + 901s), std::vector{two.send});
  }
  {
    // The lower rid still misses a chunk of its own, so the shared one goes to the higher.
    const Message two = message(2, {{4}});
    Message one = message(1, {{3}});
    // Here the lower rid needs 101 and 201. When 201 comes alone, just the higher rid is complete
    // and takes it; 101 then arrives too late to help, and the lower one goes on waiting.
    one.send.images->push_back(two.send.images->at(0));
    ImageAssembly assembly;
    assembly.add(one.send, std::string(phone), start);
    assembly.add(two.send, std::string(phone), start);
    EXPECT_EQ(addParts(assembly, two.parts, start), std::vector{Outcome::ready(two.send, two.images)});
    EXPECT_TRUE(addParts(assembly, one.parts, start).empty());
    EXPECT_EQ(assembly.waitingCount(), 1u);
  }
}

}  // namespace
}  // namespace velmo
