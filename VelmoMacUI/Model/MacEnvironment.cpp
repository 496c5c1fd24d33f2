/*
 * Collects the model's folders and port from one environment map; an absent HOME is passed on as
 * nullopt, so that `UserAccount::homeFolder` picks the user's folder without it.
 */
#include "VelmoMacUI/Model/MacEnvironment.h"

#include "Platform/System/UserAccount.h"

namespace velmo {

MacEnvironment MacEnvironment::current(const EnvironmentMap& environment) {
  const auto home = environment.find("HOME");
  return MacEnvironment{
      .velmoHome = VelmoEnvironment::home(environment),
      .userHome = UserAccount::homeFolder(home == environment.end() ? std::nullopt
                                                                    : std::optional<std::string_view>(home->second)),
      .lanPort = VelmoEnvironment::lanPort(environment),
  };
}

}  // namespace velmo
