/*
 * Stops at the first program, application or file test that holds, so with empty lists and no
 * files function the answer is false.
 */
#include "VelmoMacUI/Setup/AgentPresence.h"

#include "VelmoMacUI/Setup/SetupDependencies.h"

#include <algorithm>

namespace velmo {

bool AgentPresence::holds(const SetupDependencies& dependencies) const {
  return std::ranges::any_of(programs, [&](const std::string& program) { return dependencies.onPath(program); }) ||
         std::ranges::any_of(apps, [&](std::string_view app) { return dependencies.hasApp(app); }) ||
         (files && files(dependencies.paths));
}

}  // namespace velmo
