// Any text a user or an agent may leave in an agent's settings file or plug-in file: read
// without a crash, and when a settings file reads, our entries merge in so that a second
// install changes nothing, and come out again.

#include "FuzzSupport.h"

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"

#include <nlohmann/json.hpp>

#include <vector>

using namespace velmo;

namespace {

const std::vector<HookFileSpec>& specs() {
  static const std::vector<HookFileSpec> all{ClaudeHooksInstaller::spec(), CodexHooks::spec(), GeminiHooks::spec(),
                                             CursorHooks::spec(),          AntigravityHooks::spec(), DevinHooks::spec(),
                                             DroidHooks::spec(),           QwenHooks::spec()};
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const HookFileSpec& spec = specs()[input.byte() % specs().size()];
  const HooksFileInstaller installer(spec, "/nowhere/settings.json", "/nowhere/backup", "/nowhere/bin/velmo",
                                     [] { return Date{}; });
  for (const char* agent : {"opencode", "kilo", "amp"}) PluginScripts::link(input.rest(), agent);
  nlohmann::json object;
  try {
    object = installer.parse(input.rest());
  } catch (const HooksFileError& error) {
    Fuzz::require(error.kind() == HooksFileError::Case::malformed, "a file that does not read is malformed");
    return 0;
  }
  Fuzz::require(object.is_object(), "a file that reads is an object");
  std::size_t removed = 0;
  const nlohmann::json installed = installer.adding(installer.removingOurs(object, removed));
  const nlohmann::json again = installer.adding(installer.removingOurs(installed, removed));
  Fuzz::require(again == installed, "a second install changes nothing");
  Fuzz::require(removed > 0, "our entries are found again");
  const nlohmann::json written = installer.parse(HooksFileInstaller::serialize(installed));
  Fuzz::require(written == installed, "what is written reads back as itself");
  return 0;
}
