/*
 * Maps each hook agent to its file, display name, link state and installer, mostly through
 * switches over the enum. file() is the base: link() reads the path it gives and installer()
 * writes to the same one, so status and change concern the same file. In both, plug-in agents
 * branch off to PluginScripts while the others are handled as hooks files. isPresent() stands
 * apart and looks at programs, applications and folders, passing over some entries that setup
 * itself may have made.
 */
#include "VelmoMacUI/AgentHooks/HookAgent.h"

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Setup/AgentFile.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/HooksFileInstaller.h"
#include "VelmoMacUI/Setup/OwnHookFileInstaller.h"
#include "VelmoCore/Risk/ReadOnlyPassSettings.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

namespace velmo::HookAgents {
namespace {

namespace fs = std::filesystem;

// Whether the folder lists an entry the test accepts; a folder that cannot be listed holds none.
template <typename Test>
bool holdsEntry(const fs::path& folder, Test accepts) {
  // The error_code overloads keep a missing or unreadable folder from throwing, so detection
  // simply goes on to its answer.
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  // When increment fails it turns the iterator into the end iterator, so the loop stops there and
  // the folder counts as holding no match.
  for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (accepts(entries->path().filename().string())) return true;
  }
  return false;
}

// A visible entry other than the one that setup itself writes there.
auto visibleOtherThan(std::string_view ours) {
  // The view is captured, not the text, so the name passed in must outlive the returned test. The
  // callers pass string literals.
  return [ours](const std::string& name) { return name != ours && !name.starts_with('.'); };
}

bool anyOnPath(const SetupDependencies& dependencies, std::initializer_list<const char*> programs) {
  return std::any_of(programs.begin(), programs.end(), [&](const char* program) { return dependencies.onPath(program); });
}

bool anyApp(const SetupDependencies& dependencies, std::initializer_list<std::string_view> apps) {
  return std::any_of(apps.begin(), apps.end(), [&](std::string_view app) { return dependencies.hasApp(app); });
}

// Takes whatever std::begin and std::end accept, so it serves both a braced list of paths and the
// folders that SetupPaths returns.
template <typename Folders>
bool anyExists(const Folders& folders) {
  return std::any_of(std::begin(folders), std::end(folders), [](const fs::path& folder) { return pathExists(folder); });
}

}  // namespace

std::string_view name(HookAgent agent) {
  // The switch has no default, which lets a compiler warn when a new agent has no case here. The
  // empty result after it is reached only by a value outside the enum.
  switch (agent) {
    case HookAgent::copilot: return MacL10n::copilot;
    case HookAgent::devin: return MacL10n::devin;
    case HookAgent::kiro: return MacL10n::kiro;
    case HookAgent::droid: return MacL10n::droid;
    case HookAgent::qwen: return MacL10n::qwen;
    case HookAgent::opencode: return MacL10n::opencode;
    case HookAgent::kilo: return MacL10n::kilo;
    case HookAgent::amp: return MacL10n::amp;
    case HookAgent::grok: return MacL10n::grok;
  }
  return {};
}

fs::path file(HookAgent agent, const SetupPaths& paths) {
  switch (agent) {
    case HookAgent::copilot: return paths.copilotHooks();
    case HookAgent::devin: return paths.devinConfig();
    case HookAgent::kiro: return paths.kiroHooks();
    case HookAgent::droid: return paths.factorySettings();
    case HookAgent::qwen: return paths.qwenSettings();
    case HookAgent::opencode: return paths.opencodePlugin();
    case HookAgent::kilo: return paths.kiloPlugin();
    case HookAgent::amp: return paths.ampPlugin();
    case HookAgent::grok: return paths.grokHooks();
  }
  return {};
}

bool isPlugin(HookAgent agent) {
  // Decides which branch link() takes, and must agree with the agents that installer() gives a
  // plug-in installer; a new plug-in agent needs both.
  return agent == HookAgent::opencode || agent == HookAgent::kilo || agent == HookAgent::amp;
}

std::optional<std::string_view> currentMatcher(HookAgent agent) {
  switch (agent) {
    case HookAgent::copilot: return CopilotHooks::matcher();
    case HookAgent::droid: return DroidHooks::matcher();
    case HookAgent::grok: return GrokHooks::matcher();
    default: return std::nullopt;
  }
}

bool supportsReadOnlyPass(HookAgent agent) {
  const auto& supported = ReadOnlyPassSettings::supportedAgents();
  // Compares by raw id, since the supported agents are listed there by id and not as HookAgent
  // values.
  return std::find(supported.begin(), supported.end(), rawValue(agent)) != supported.end();
}

AgentLink link(HookAgent agent, const SetupPaths& paths) {
  // The text is read anew on each call, so the answer follows edits the user makes between two
  // calls.
  const auto text = AgentFile::readText(file(agent, paths));
  if (isPlugin(agent)) return PluginScripts::link(text, rawValue(agent));
  return AgentStatus::anyHook(text, rawValue(agent));
}

// Picks one of three set-ups: merged puts entries into a settings file shared with the user, own
// writes a whole hooks file, and plugin writes a whole script. The three helpers capture locals by
// reference, which is fine only because they run before this function returns.
std::unique_ptr<HookInstalling> installer(HookAgent agent, const SetupDependencies& dependencies) {
  const SetupPaths& paths = dependencies.paths;
  const fs::path target = file(agent, paths);
  // The full path of the link goes into the commands, not the "~" form that the confirmation lines
  // show.
  const std::string velmoBin = paths.cliLink().string();
  const auto merged = [&](const HookFileLayout& layout) {
    return std::make_unique<HooksFileInstaller>(layout, target, paths.backupDir(), velmoBin, dependencies.now);
  };
  const auto own = [&](const char* label, OwnHookFileInstaller::Content content) {
    return std::make_unique<OwnHookFileInstaller>(target, paths.backupDir(), label, velmoBin, dependencies.now,
                                                  std::move(content));
  };
  const auto plugin = [&](const char* label) {
    // The id is copied into a string that both closures capture by value. They live on inside the
    // returned installer, after this call's locals are gone.
    const std::string id(rawValue(agent));
    return std::make_unique<OwnHookFileInstaller>(
        target, paths.backupDir(), label, velmoBin, dependencies.now,
        [id](std::string_view bin) { return PluginScripts::content(id, bin); },
        [id](std::string_view bytes) { return PluginScripts::isConnected(id, bytes); });
  };
  switch (agent) {
    case HookAgent::copilot: return own("copilot-hooks", CopilotHooks::file);
    case HookAgent::devin: return merged(DevinHooks::layout());
    case HookAgent::kiro: return own("kiro-hooks", KiroHooks::file);
    case HookAgent::droid: return merged(DroidHooks::layout());
    case HookAgent::qwen: return merged(QwenHooks::layout());
    case HookAgent::opencode: return plugin("opencode-plugin");
    case HookAgent::kilo: return plugin("kilo-plugin");
    case HookAgent::amp: return plugin("amp-plugin");
    case HookAgent::grok: return own("grok-hooks", GrokHooks::file);
  }
  // Reached only by a value outside the enum; each named agent returns an installer above.
  return nullptr;
}

bool isPresent(HookAgent agent, const SetupDependencies& dependencies) {
  const SetupPaths& paths = dependencies.paths;
  // Each case joins its tests with ||, so the folder checks run only when the earlier tests found
  // nothing.
  switch (agent) {
    case HookAgent::copilot:
      return dependencies.onPath("copilot") || dependencies.hasApp("GitHub Copilot.app") ||
             anyExists(std::initializer_list<fs::path>{paths.copilotDir() / "config.json", paths.copilotDir() / "settings.json",
                                                       paths.copilotDir() / "logs", paths.copilotDir() / "session-state"});
    case HookAgent::devin:
      return dependencies.onPath("devin") || anyApp(dependencies, {"Devin.app", "Windsurf.app"}) ||
             anyExists(paths.devinDirs());
    case HookAgent::kiro:
      // The "hooks" entry does not count, since setup may have put it there; any other visible
      // entry does. A folder holding just "hooks" and ".DS_Store" therefore gives no sign of the
      // agent.
      return anyOnPath(dependencies, {"kiro-cli", "kiro"}) || dependencies.hasApp("Kiro.app") ||
             holdsEntry(paths.kiroDir(), visibleOtherThan("hooks"));
    case HookAgent::droid:
      return dependencies.onPath("droid") || pathExists(paths.factoryDir() / "projects");
    case HookAgent::qwen:
      // A settings.json alone proves nothing, because connecting can create that file.
      return dependencies.onPath("qwen") || holdsEntry(paths.qwenDir(), visibleOtherThan("settings.json"));
    case HookAgent::opencode:
      return dependencies.onPath("opencode") || dependencies.hasApp("OpenCode.app") || pathExists(paths.opencodeData());
    case HookAgent::kilo:
      // The editor's extension folders are matched by the start of their name, in lower case, so
      // whatever follows the extension's id and any capitals in it make no difference.
      return anyOnPath(dependencies, {"kilo", "kilocode"}) || pathExists(paths.kiloData()) ||
             holdsEntry(paths.vscodeExtensions(),
                        [](const std::string& name) { return Text::lowercased(name).starts_with("kilocode.kilo-code"); });
    case HookAgent::amp:
      // The executable check finds a program in its own install folder even when that folder is
      // not on the PATH.
      return dependencies.onPath("amp") || isExecutableFile(paths.ampBin()) || pathExists(paths.ampData());
    case HookAgent::grok:
      return dependencies.onPath("grok") || isExecutableFile(paths.grokBin()) ||
             holdsEntry(paths.grokDir(), visibleOtherThan("hooks"));
  }
  return false;
}

}  // namespace velmo::HookAgents
