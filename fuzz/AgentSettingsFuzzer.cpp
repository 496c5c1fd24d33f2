// Any text a user or an agent may leave in an agent's settings file, plug-in file or Hermes'
// configuration: judged by detection without a crash, and when a settings file reads, our
// entries merge in so that a second install changes nothing, and come out again.

#include "FuzzSupport.h"

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "VelmoMacUI/Setup/AgentStatus.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

using namespace velmo;

namespace {

// Built on the first call and kept for the whole run, so a reference to one of its layouts stays
// valid across inputs.
const std::vector<HookFileLayout>& layouts() {
  static const std::vector<HookFileLayout> all{ClaudeHooksInstaller::layout(), CodexHooks::layout(), GeminiHooks::layout(),
                                             CursorHooks::layout(),          AntigravityHooks::layout(), DevinHooks::layout(),
                                             DroidHooks::layout(),           QwenHooks::layout()};
  return all;
}

}  // namespace

// The first byte picks the layout, modulo the size of the list; all the bytes after it are the
// text that every check reads.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const HookFileLayout& layout = layouts()[input.byte() % layouts().size()];
  // The clock gives the same Date each time, so two installs of one input cannot differ by the
  // time of day.
  const HooksFileInstaller installer(layout, "/nowhere/settings.json", "/nowhere/backup", "/nowhere/bin/velmo",
                                     [] { return Date{}; });
  // The answer is dropped: here only a crash or an escaping exception counts.
  for (const char* agent : {"opencode", "kilo", "amp"}) PluginScripts::link(input.rest(), agent);
  const std::string_view text = input.rest();
  const AgentLink group = AgentStatus::hooks(text, layout.agent);
  const AgentLink any = AgentStatus::anyHook(text, layout.agent);
  // An implication written as "not a, or b": a connected group demands a connected hook, but a
  // hook found outside a group is fine.
  Fuzz::require(group != AgentLink::connected || any == AgentLink::connected, "a hook in a group is a hook anywhere");
  Fuzz::require((group == AgentLink::unreadable) == (any == AgentLink::unreadable), "both tests read the text alike");
  Fuzz::require(AgentStatus::hermes(text) != AgentLink::unreadable, "Hermes' configuration is never unreadable");
  const auto timeout = AgentStatus::claudeListenerTimeout(text);
  // Without a timeout the right side is false, so a text that yields none must not count as
  // outdated. 86399 is outdated, 86400 is not.
  Fuzz::require(AgentStatus::claudeListenerIsOutdated(text) == (timeout && *timeout < 86400), "outdated is a short listener");
  const auto matchers = AgentStatus::velmoMatchers(text, layout.agent);
  // all_of holds for an empty list, so a text without matchers of ours is not outdated; "*"
  // together with "Bash" is.
  Fuzz::require(AgentStatus::matcherIsOutdated(text, layout.agent, "*") ==
                    !std::all_of(matchers.begin(), matchers.end(), [](const std::string& m) { return m == "*"; }),
                "a matcher is outdated when one differs");
  AgentStatus::hasListener(text, layout.agent);
  nlohmann::json object;
  try {
    // Only HooksFileError is an accepted refusal; an exception of another type leaves the function
    // and ends the run as a failure.
    object = installer.parse(input.rest());
  } catch (const HooksFileError& error) {
    Fuzz::require(error.kind() == HooksFileError::Case::malformed, "a file that does not read is malformed");
    return 0;
  }
  Fuzz::require(object.is_object(), "a file that reads is an object");
  std::size_t removed = 0;
  // Old entries go out before new ones come in, as the text may already hold ours. The second
  // round does the same to the first one's result and must reproduce it.
  const nlohmann::json installed = installer.adding(installer.removingOurs(object, removed));
  const nlohmann::json again = installer.adding(installer.removingOurs(installed, removed));
  Fuzz::require(again == installed, "a second install changes nothing");
  // Read after the second removal, whose input holds the entries just added, so it must be above 0
  // even if the text had none of ours.
  Fuzz::require(removed > 0, "our entries are found again");
  const nlohmann::json written = installer.parse(HooksFileInstaller::serialize(installed));
  Fuzz::require(written == installed, "what is written reads back as itself");
  return 0;
}
