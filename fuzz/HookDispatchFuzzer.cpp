// Any hook JSON, for every agent of the registry and names the dispatch must not take for one
// of them: every promise of tests/Support/HookChecks.h holds. The first byte picks the agent.

#include "FuzzSupport.h"

#include "tests/Support/HookChecks.h"

#include <vector>

using namespace velmo;

namespace {

// Every agent of the dispatch in the registry's order, then names it must not take for one of them.
const std::vector<std::string_view>& agentNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& row : Adapters::agents()) out.push_back(row.name);
    for (const std::string_view stranger : {"aider", "Claude", ""}) out.push_back(stranger);
    return out;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::string_view agent = agentNames()[input.byte() % agentNames().size()];
  const std::string_view hookJSON = input.rest();
  const std::optional<VelmoAnswer> answer[] = {HookChecks::answerIn(hookJSON)};
  for (const auto& promise : HookChecks::check(agent, hookJSON, answer)) {
    Fuzz::require(false, promise.c_str());
  }
  return 0;
}
