/*
 * Keeps the finished state of onboarding as a small JSON record and reads each failure as not
 * finished. The launch rule builds a store over the environment's home folder, asks it for that
 * state and weighs the answer with the number of pairings.
 */
#include "VelmoMacUI/Onboarding/OnboardingStore.h"

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmo {

bool OnboardingStore::isDone() const {
  std::optional<std::string> text;
  try {
    // The read is given a limit of 65,536, and whatever it throws ends as not done, so launch goes
    // on.
    text = PrivateFile::read(url_, 64 * 1024);
  } catch (...) {
    return false;
  }
  return text && isDone(*text);
}

bool OnboardingStore::isDone(std::string_view text) {
  const std::optional<nlohmann::json> object = VelmoJSON::tryParse(text);
  if (!object || !object->is_object()) return false;
  const auto done = object->find("done");
  const auto at = object->find("at");
  if (done == object->end() || !done->is_boolean()) return false;
  if (at == object->end() || !at->is_string()) return false;
  // The date is only checked, not used: a true done beside an unreadable date still counts as not
  // done.
  if (!VelmoJSON::parseDate(at->get_ref<const std::string&>())) return false;
  return done->get<bool>();
}

std::string OnboardingStore::encodeDone(Date at) {
  return VelmoJSON::encode(nlohmann::json{{"done", true}, {"at", VelmoJSON::formatDate(at)}});
}

void OnboardingStore::markDone(Date at) const { PrivateFile::write(url_, encodeDone(at)); }

bool onboardingOpensAtLaunch(const EnvironmentMap& environment, const MacModel& mac) {
  const OnboardingStore store(VelmoEnvironment::home(environment));
  return OnboardingStore::opensAtLaunch(store.isDone(), mac.pairings().size());
}

}  // namespace velmo
