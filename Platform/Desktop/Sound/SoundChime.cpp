/*
 * Finds a sound file of the freedesktop theme and plays it through libcanberra. request() ties the
 * two halves together: a lookup over a copy of the environment and a player that owns the
 * libcanberra context. The first ring() runs the lookup and keeps its answer, found or not; a ring
 * with a file stops the player and then starts it again. Both halves are passed in, so ring()
 * itself knows neither the theme nor the audio library.
 */
#include "Platform/Desktop/Sound/SoundChime.h"

#include "Platform/System/UserAccount.h"

#include <canberra.h>

#include <cstdint>
#include <sstream>
#include <vector>

namespace velmo {
namespace fs = std::filesystem;
namespace {

std::string variable(const SoundChime::Environment& environment, std::string_view name) {
  const auto found = environment.find(name);
  return found == environment.end() ? std::string() : found->second;
}

// libcanberra's context, made on the first play. It opens its audio driver when it first
// plays; without one each play fails quietly, and a driver that comes up later is used then.
class CanberraPlayer final : public SoundChime::Player {
 public:
  ~CanberraPlayer() override {
    if (context_) ca_context_destroy(context_);
  }

  void stop() override {
    if (context_) ca_context_cancel(context_, soundID);
  }

  void play(const fs::path& file) override {
    // After a failed creation the pointer is null again, so the next play tries anew.
    if (!context_ && ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      return;
    }
    // The properties are name and value pairs ended by nullptr. soundID is the number that stop()
    // cancels by.
    ca_context_play(context_, soundID, CA_PROP_MEDIA_FILENAME, file.c_str(), CA_PROP_EVENT_ID,
                    std::string(SoundChime::requestSound).c_str(), CA_PROP_MEDIA_ROLE, "event", nullptr);
  }

 private:
  static constexpr std::uint32_t soundID = 1;
  ca_context* context_ = nullptr;
};

}  // namespace

SoundChime::SoundChime(Lookup lookup, std::unique_ptr<Player> player)
    : lookup_(std::move(lookup)), player_(std::move(player)) {}

SoundChime::~SoundChime() = default;

std::unique_ptr<SoundChime> SoundChime::request(const Environment& environment) {
  // The environment is captured by value because the lookup runs at the first ring, long after
  // this call may have returned.
  return std::make_unique<SoundChime>([environment] { return themeFile(requestSound, environment); },
                                      std::make_unique<CanberraPlayer>());
}

std::optional<fs::path> SoundChime::themeFile(std::string_view name, const Environment& environment) {
  std::vector<fs::path> bases;
  // An unset, empty or relative XDG_DATA_HOME fails is_absolute(), and the home folder's
  // .local/share takes its place.
  if (fs::path home(variable(environment, "XDG_DATA_HOME")); home.is_absolute()) {
    bases.push_back(home);
  } else {
    const std::string given = variable(environment, "HOME");
    bases.push_back(UserAccount::homeFolder(given.empty() ? std::nullopt : std::optional<std::string_view>(given)) /
                    ".local" / "share");
  }
  std::string dirs = variable(environment, "XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::istringstream split(dirs);
  for (std::string dir; std::getline(split, dir, ':');) {
    // Empty and relative entries are skipped: "/a::b:/c" adds /a and /c.
    if (fs::path(dir).is_absolute()) bases.emplace_back(dir);
  }
  // The folder outranks the extension: a .wav in the first base wins over an .oga in the second.
  for (const fs::path& base : bases) {
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
      const fs::path file = base / "sounds" / "freedesktop" / "stereo" / (std::string(name) + extension);
      std::error_code ignored;
      if (fs::is_regular_file(file, ignored)) return file;
    }
  }
  return std::nullopt;
}

void SoundChime::ring() {
  if (!looked_) {
    // Set before the lookup, so that one that throws is not run again either.
    looked_ = true;
    file_ = lookup_();
  }
  if (!file_) return;
  player_->stop();
  player_->play(*file_);
}

}  // namespace velmo
