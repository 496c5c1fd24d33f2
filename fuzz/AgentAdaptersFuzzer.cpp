// Any hook JSON an agent with an adapter of its own may send: every promise of
// tests/Support/HookChecks.h holds, the stricter ones of such adapters included. The first
// byte picks the agent among the registry's rows that have a protocol of their own.

#include "FuzzSupport.h"

#include "tests/Support/HookChecks.h"

#include <vector>

using namespace velmo;

namespace {

const std::vector<std::string_view>& ownProtocolAgents() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& row : Adapters::agents()) {
      if (row.protocol) out.push_back(row.name);
    }
    return out;
  }();
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::string_view agent = ownProtocolAgents()[input.byte() % ownProtocolAgents().size()];
  const std::string_view hookJSON = input.rest();
  const std::optional<VelmoAnswer> answer[] = {HookChecks::answerIn(hookJSON)};
  for (const auto& promise : HookChecks::check(agent, hookJSON, answer)) {
    Fuzz::require(false, promise.c_str());
  }
  return 0;
}
