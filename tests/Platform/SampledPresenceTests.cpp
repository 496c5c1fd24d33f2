#include "Platform/Presence/SampledPresence.h"
#include "tests/Support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace velmo {
namespace {

// A source whose readings a test sets and whose reads it counts.
class ScriptedSource final : public PresenceSource {
 public:
  std::atomic<int> reads{0};
  std::atomic<bool> locked{false};
  std::atomic<double> idle{-1};  // below zero: unknown

  std::optional<double> idleSeconds() const override {
    ++const_cast<ScriptedSource*>(this)->reads;
    const double value = idle.load();
    if (value < 0) return std::nullopt;
    return value;
  }
  bool screenUnavailable() const override { return locked.load(); }
};

// Waits (bounded) until the sampler has read the source at least `n` times.
void waitForReads(const ScriptedSource& source, int n) {
  ASSERT_TRUE(testing::eventually([&] { return source.reads.load() >= n; }, std::chrono::seconds(2)))
      << source.reads.load();
}

TEST(SampledPresence, ServesTheLatestSampleWithoutReadingTheSource) {
  auto owned = std::make_unique<ScriptedSource>();
  ScriptedSource& source = *owned;
  source.idle = 100;
  source.locked = true;
  SampledPresence presence(std::move(owned), std::chrono::milliseconds(5));
  waitForReads(source, 2);
  const int before = source.reads.load();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(presence.idleSeconds());
    ASSERT_TRUE(presence.screenUnavailable());
  }
  // A thousand questions cost the source no more than the sampler's own reads.
  EXPECT_LT(source.reads.load() - before, 1000);
  EXPECT_GE(*presence.idleSeconds(), 100.0);

  source.idle = -1;
  source.locked = false;
  waitForReads(source, source.reads.load() + 2);
  EXPECT_FALSE(presence.idleSeconds());
  EXPECT_FALSE(presence.screenUnavailable());
}

// The sampler sleeps on a condition, so going away never waits out the interval (a hang here
// is caught by the test's time-out).
TEST(SampledPresence, StopsWithoutWaitingOutTheInterval) {
  auto owned = std::make_unique<ScriptedSource>();
  ScriptedSource& source = *owned;
  SampledPresence presence(std::move(owned), std::chrono::hours(1));
  waitForReads(source, 1);
}

}  // namespace
}  // namespace velmo
