#pragma once
// Whether the user has finished the first-run onboarding: onboarding.json in the hub's home
// folder, written whole and privately. Also the rule by which the app's launch opens it.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo {

class OnboardingStore {
 public:
  static constexpr std::string_view fileName = "onboarding.json";

  struct Saved {
    bool done = false;
    Date at{};
  };

  // Touches no file.
  explicit OnboardingStore(const std::filesystem::path& home) : url_(home / fileName) {}

  const std::filesystem::path& url() const { return url_; }

  // False on every failure: no file, not JSON, a key missing or of the wrong type, a date that
  // is not ISO 8601. Other members are ignored.
  bool isDone() const;
  // The same decision over the file's text.
  static bool isDone(std::string_view text);
  // The text markDone writes: {"at":…,"done":true}.
  static std::string encodeDone(Date at);
  // Writes {"at":…,"done":true} through the private writer; its filesystem_error reaches the
  // caller as it is.
  void markDone(Date at) const;

  // Only a user who has neither finished onboarding nor paired a device in any way meets it at
  // launch.
  static bool opensAtLaunch(bool isDone, std::size_t pairings) { return !isDone && pairings == 0; }

 private:
  std::filesystem::path url_;
};

class MacModel;

// The launch step's rule, run once on the main thread after `mac.refreshLocalState()`: whether
// onboarding opens, from the store over the environment's home folder and the model's pairings.
bool onboardingOpensAtLaunch(const EnvironmentMap& environment, const MacModel& mac);

}  // namespace velmo
