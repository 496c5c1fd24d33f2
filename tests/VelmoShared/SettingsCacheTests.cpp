// The hub's watchers ask for the settings on every tick: the cache reads a file only when it
// changed, and any change of identity, size, time, owner or mode counts at the next load.

#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Settings/SettingsCache.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using When = RelaySettings::When;

// Rewrites the file in place with the given bytes and puts its modification time back, so that
// only its contents changed.
void rewriteKeepingTime(const fs::path& file, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(SettingsCache, ReadsAgainOnlyWhenTheFileChanged) {
  testing::TemporaryHome temporary;
  const fs::path home = temporary.path();
  const fs::path file = RelaySettings::url(home);
  SettingsCache<RelaySettings> cache;
  EXPECT_EQ(cache.load(home), RelaySettings::load(home));  // missing

  testing::writeFile(file, R"({"relayWhen":"away","awayAfterSeconds":100})");
  EXPECT_EQ(cache.load(home), RelaySettings(When::away, 100));

  // Same identity, size and time: the reading is kept, though the bytes differ.
  rewriteKeepingTime(file, R"({"relayWhen":"away","awayAfterSeconds":200})");
  EXPECT_EQ(cache.load(home), RelaySettings(When::away, 100));

  const struct {
    const char* change;
    void (*make)(const fs::path&);
    RelaySettings expected;
  } changes[] = {
      {"modification time",
       [](const fs::path& f) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
         ::utimensat(AT_FDCWD, f.c_str(), times, 0);
       },
       RelaySettings(When::away, 200)},
      {"size", [](const fs::path& f) { rewriteKeepingTime(f, R"({"relayWhen":"away","awayAfterSeconds":3000})"); },
       RelaySettings(When::away, 900)},
      {"identity (replaced whole)", [](const fs::path& f) { RelaySettings(When::away, 300).save(f.parent_path()); },
       RelaySettings(When::away, 300)},
      {"mode",
       [](const fs::path& f) {
         std::string changed = testing::contents(f);
         changed.replace(changed.find("300"), 3, "400");
         rewriteKeepingTime(f, changed);
         fs::permissions(f, fs::perms::owner_read);
       },
       RelaySettings(When::away, 400)},
      {"removed", [](const fs::path& f) { fs::remove(f); }, RelaySettings::load("/nonexistent")},
  };
  for (const auto& c : changes) {
    c.make(file);
    EXPECT_EQ(cache.load(home), c.expected) << c.change;
    EXPECT_EQ(cache.load(home), RelaySettings::load(home)) << c.change;
  }

  // Another home is another file.
  testing::TemporaryHome other;
  RelaySettings(When::always, 60).save(other.path());
  EXPECT_EQ(cache.load(other.path()), RelaySettings(When::always, 60));
}

}  // namespace
}  // namespace velmo
