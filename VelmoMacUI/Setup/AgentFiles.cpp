#include "VelmoMacUI/Setup/AgentFiles.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/HookAgent.h"

namespace velmo {

AgentFiles::AgentFiles(const std::filesystem::path& userHome, const std::optional<std::filesystem::path>& codexHome)
    : paths(userHome, codexHome) {
  claudeSettings = paths.claudeSettings();
  hermesConfig = paths.hermesConfig();
  codexHooks = paths.codexHooks();
  geminiSettings = paths.geminiSettings();
  cursorHooks = paths.cursorHooks();
  antigravityHooks = paths.antigravityHooks();
}

AgentLinks AgentFiles::read() const {
  const auto text = [](const std::filesystem::path& file) { return AgentFile::readText(file); };
  AgentLinks links{
      .claude = AgentStatus::claude(text(claudeSettings)),
      .hermes = AgentStatus::hermes(text(hermesConfig)),
      .codex = AgentStatus::hooks(text(codexHooks), "codex"),
      .gemini = AgentStatus::hooks(text(geminiSettings), "gemini"),
      .cursor = AgentStatus::anyHook(text(cursorHooks), "cursor"),
      .antigravity = AgentStatus::anyHook(text(antigravityHooks), "antigravity"),
  };
  for (const HookAgent agent : HookAgents::allCases) {
    const AgentLink link = HookAgents::link(agent, paths);
    if (link != AgentLink::notConnected) links.others.emplace(rawValue(agent), link);
  }
  return links;
}

}  // namespace velmo
