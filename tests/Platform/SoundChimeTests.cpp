// The request chime: its sound looked up once in the sound theme, and each ring starting it
// again from the beginning.

#include "Platform/Desktop/Sound/SoundChime.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Writes into the test's own vector, which must outlive the chime that owns this player. Only the
// file name is recorded, so expectations don't depend on the folder.
struct RecordingPlayer final : SoundChime::Player {
  explicit RecordingPlayer(std::vector<std::string>& calls) : calls(calls) {}
  void stop() override { calls.push_back("stop"); }
  void play(const fs::path& file) override { calls.push_back("play " + file.filename().string()); }
  std::vector<std::string>& calls;
};

TEST(SoundChime, AMissingSoundIsLookedForOnceAndStaysSilent) {
  std::vector<std::string> calls;
  int lookups = 0;
  // Counts its calls: two rings with one lookup show that a failed search is remembered as well,
  // not retried.
  SoundChime chime([&]() -> std::optional<fs::path> {
    ++lookups;
    return std::nullopt;
  }, std::make_unique<RecordingPlayer>(calls));
  chime.ring();
  chime.ring();
  EXPECT_EQ(lookups, 1);
  EXPECT_TRUE(calls.empty());
}

TEST(SoundChime, EachRingStopsTheSoundBeforeStartingItAgain) {
  std::vector<std::string> calls;
  int lookups = 0;
  SoundChime chime([&]() -> std::optional<fs::path> {
    ++lookups;
    return fs::path("/s/message-new-instant.oga");
  }, std::make_unique<RecordingPlayer>(calls));
  chime.ring();
  chime.ring();
  EXPECT_EQ(lookups, 1);
  // The very first ring stops as well, though nothing was playing, so two rings make four calls.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "play message-new-instant.oga", "stop",
                                             "play message-new-instant.oga"}));
}

TEST(SoundChime, TheThemeFileIsFoundByTheSoundThemeRules) {
  TemporaryHome home;
  const fs::path user = home / "user";
  const fs::path first = home / "first";
  const fs::path second = home / "second";
  const auto place = [](const fs::path& base, const std::string& name) {
    writeFile(base / "sounds/freedesktop/stereo" / name, "x");
  };
  // The relative entry sits between two absolute ones: it must be passed over without ending the
  // search, or second would not be found.
  const SoundChime::Environment environment{{"XDG_DATA_HOME", user.string()},
                                            {"XDG_DATA_DIRS", first.string() + ":relative:" + second.string()}};
  const auto found = [&] { return SoundChime::themeFile("message-new-instant", environment); };
  EXPECT_EQ(found(), std::nullopt);
  // Files are added from the lowest priority to the highest and earlier ones stay, so each new
  // result proves precedence. The folder outranks the extension: first's .wav wins over second's
  // .oga, then the user's .ogg over both.
  place(second, "message-new-instant.oga");
  EXPECT_EQ(found(), second / "sounds/freedesktop/stereo/message-new-instant.oga");
  place(first, "message-new-instant.wav");
  EXPECT_EQ(found(), first / "sounds/freedesktop/stereo/message-new-instant.wav");
  place(user, "message-new-instant.ogg");
  EXPECT_EQ(found(), user / "sounds/freedesktop/stereo/message-new-instant.ogg");
}

}  // namespace
}  // namespace velmo::testing
