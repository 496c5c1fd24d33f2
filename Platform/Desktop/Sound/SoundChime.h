#pragma once
// A chime that plays one sound of the desktop's sound theme (freedesktop's
// "message-new-instant" for a request) through libcanberra. The file is looked up on the first
// ring and the answer kept, so a theme without the sound is looked for once and then stays
// silent. A ring while the sound still plays starts it again instead of over it; without an
// audio device nothing plays and nothing fails.
//
// A library of its own (PlatformSound): only what rings links libcanberra.

#include "Platform/Desktop/Chime.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class SoundChime final : public Chime {
 public:
  using Environment = std::map<std::string, std::string, std::less<>>;

  // What plays the file; libcanberra's in the app, a recorder in tests.
  class Player {
   public:
    virtual ~Player() = default;
    // Ends the sound this player started, if it still plays.
    virtual void stop() = 0;
    virtual void play(const std::filesystem::path& file) = 0;
  };
  using Lookup = std::function<std::optional<std::filesystem::path>()>;

  static constexpr std::string_view requestSound = "message-new-instant";

  SoundChime(Lookup lookup, std::unique_ptr<Player> player);
  ~SoundChime() override;

  // The request sound of the freedesktop theme through libcanberra.
  static std::unique_ptr<SoundChime> request(const Environment& environment);

  // The sound's file in the freedesktop theme's "stereo" folder, as the sound theme rules find
  // it: under $XDG_DATA_HOME/sounds (~/.local/share/sounds), then under each folder of
  // $XDG_DATA_DIRS (/usr/local/share:/usr/share), as .oga, .ogg or .wav; nothing when none has it.
  static std::optional<std::filesystem::path> themeFile(std::string_view name, const Environment& environment);

  void ring() override;

 private:
  Lookup lookup_;
  std::unique_ptr<Player> player_;
  bool looked_ = false;
  std::optional<std::filesystem::path> file_;
};

}  // namespace velmo
