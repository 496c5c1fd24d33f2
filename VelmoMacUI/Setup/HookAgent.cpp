/*
 * Holds one table row for each hook agent and answers questions about an agent from its row: its
 * name, its file, its matcher, its link state and whether it is present. The row's installer is
 * one of three kinds, entries merged into a settings file, a hooks file of our own or a plug-in
 * script, and that kind decides how the agent is installed and how its link is read. Rows store
 * functions and pointers to members instead of finished paths, so the caller's paths and
 * dependencies are applied at each call.
 */
#include "VelmoMacUI/Setup/HookAgent.h"

#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"
#include "VelmoMacUI/AgentHooks/OwnHookFileInstaller.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoMacUI/Setup/SetupAction.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace velmo::HookAgents {
namespace {

namespace fs = std::filesystem;

// Whether the folder lists an entry the test accepts; a folder that cannot be listed holds none.
template <typename Test>
bool holdsEntry(const fs::path& folder, Test accepts) {
  // The error code keeps a missing or unreadable folder from throwing, as this only looks for
  // signs of an agent.
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  // Steps with increment(error) because ++ would throw. On an error the iterator becomes the end
  // iterator, so the loop stops and the answer is false unless an entry was accepted before.
  for (const auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
    if (accepts(entries->path().filename().string())) return true;
  }
  return false;
}

// A visible entry other than the one that setup itself writes there.
auto visibleOtherThan(std::string_view ours) {
  // With "hooks" as ours, the names "hooks" and ".DS_Store" do not count while "sessions" does.
  // The name is captured as a view, so what it points to must outlive the test; the rows pass
  // string literals.
  return [ours](const std::string& name) { return name != ours && !name.starts_with('.'); };
}

// One existing path is enough, and an empty list gives false.
template <typename Paths>
bool anyExists(const Paths& paths) {
  return std::ranges::any_of(paths, pathExists);
}

// Every hook agent's permission hook waits two minutes, the minutes the texts name.
constexpr std::int64_t minutes = 2;
// Ties the texts to the hooks: 2 * 60 = 120 seconds must equal each wait listed here. Changing one
// wait without the minutes stops the build, where otherwise the user would read a wrong time.
static_assert(DevinHooks::wait == minutes * 60 && DroidHooks::wait == minutes * 60 && QwenHooks::wait == minutes * 60 &&
              CopilotHooks::wait == minutes * 60 && KiroHooks::wait == minutes * 60 &&
              GrokHooks::wait == minutes * 60 && PluginScripts::wait == minutes * 60);

// MacL10n's texts as the rows take them: fixed, filled with the agent's name, or with the
// minutes.
template <const MacL10n::Fixed& text>
std::string fixed() {
  // The text is a template argument and not a captured value, so each instance is a plain function
  // without state that a row can store.
  return text();
}
using AgentTexts::named;
using AgentTexts::own;
template <const MacL10n::Formatted<MacL10n::Int>& text>
std::string ownInMinutes(std::string_view) {
  // The agent's name is ignored; the parameter is there so that the function fits beside askFirst
  // and the other lines of a row's behaviour.
  return text(minutes);
}

// The lines on how an agent asks, given its name.
std::string askFirst(std::string_view name) { return MacL10n::agentAskFirstLine(name, minutes); }
// For agents whose hook is consulted on every call, where askFirst is for those that ask only when
// they would ask the user anyway.
std::string waitsBeforeEach(std::string_view name) { return MacL10n::agentWaitsBeforeEachLine(name, minutes); }
// Named once here because several rows share these lines; a row's behaviour then lists them in the
// order they are to be read.
constexpr AgentText onceOnly = own<MacL10n::onceOnlyLine>;
constexpr AgentText noReplies = named<MacL10n::agentNoRepliesLine>;
constexpr AgentText repliesReadOnly = named<MacL10n::agentRepliesReadOnlyLine>;
constexpr AgentText restart = named<MacL10n::stepRestart>;

// Built on the first call and kept for the life of the program, so references and views into it
// stay valid. Each HookAgent value needs its row here, since row() looks it up without a fallback.
// A null step, matcher or surfaces means the agent has none.
const std::vector<Row>& table() {
  static const std::vector<Row> rows{
      {.agent = HookAgent::copilot,
       .name = "GitHub Copilot",
       .file = &SetupPaths::copilotHooks,
       .installer = OwnHooksFile{"copilot-hooks", CopilotHooks::file, CopilotHooks::entries, SetupPlan::copilotLine,
                                 "version = 1"},
       .matcher = CopilotHooks::matcher,
       .presence = {{"copilot"},
                    {"GitHub Copilot.app"},
                    [](const SetupPaths& paths) {
                      // The folder alone does not show that the agent is there; one of these four
                      // entries inside it must exist.
                      const fs::path dir = paths.copilotDir();
                      const fs::path found[] = {dir / "config.json", dir / "settings.json", dir / "logs",
                                                dir / "session-state"};
                      return anyExists(found);
                    }},
       .what = named<MacL10n::connectWhatEveryCall>,
       .step = nullptr,
       .surfaces = fixed<MacL10n::copilotSurfacesLine>,
       .behaviour = {waitsBeforeEach, onceOnly, noReplies}},
      {.agent = HookAgent::devin,
       .name = "Devin",
       .file = &SetupPaths::devinConfig,
       .installer = MergedEntries{DevinHooks::layout, DevinHooks::entries},
       .matcher = nullptr,
       .presence = {{"devin"},
                    {"Devin.app", "Windsurf.app"},
                    [](const SetupPaths& paths) { return anyExists(paths.devinDirs()); }},
       .what = named<MacL10n::connectWhatAskFirst>,
       .step = nullptr,
       .surfaces = fixed<MacL10n::devinSurfacesLine>,
       .behaviour = {askFirst, onceOnly, noReplies, own<MacL10n::devinClaudeHooksLine>}},
      {.agent = HookAgent::kiro,
       .name = "Kiro CLI",
       .file = &SetupPaths::kiroHooks,
       .installer =
           OwnHooksFile{"kiro-hooks", KiroHooks::file, KiroHooks::entries, SetupPlan::kiroLine, "version = v1"},
       .matcher = nullptr,
       .presence = {{"kiro-cli", "kiro"},
                    {"Kiro.app"},
                    [](const SetupPaths& paths) { return holdsEntry(paths.kiroDir(), visibleOtherThan("hooks")); }},
       .what = named<MacL10n::connectWhatAskFirst>,
       .step = nullptr,
       .surfaces = fixed<MacL10n::kiroSurfacesLine>,
       .behaviour = {askFirst, onceOnly, noReplies}},
      {.agent = HookAgent::droid,
       .name = "Factory Droid",
       .file = &SetupPaths::factorySettings,
       .installer = MergedEntries{DroidHooks::layout, DroidHooks::entries},
       .matcher = DroidHooks::matcher,
       .presence = {{"droid"}, {}, [](const SetupPaths& paths) { return pathExists(paths.factoryDir() / "projects"); }},
       .what = named<MacL10n::connectWhatEveryCall>,
       .step = nullptr,
       .surfaces = nullptr,
       .behaviour = {waitsBeforeEach, onceOnly, noReplies, own<MacL10n::droidHooksJSONLine>}},
      {.agent = HookAgent::qwen,
       .name = "Qwen Code",
       .file = &SetupPaths::qwenSettings,
       .installer = MergedEntries{QwenHooks::layout, QwenHooks::entries},
       .matcher = nullptr,
       .presence = {{"qwen"},
                    {},
                    [](const SetupPaths& paths) {
                      // Setup writes settings.json itself, so a folder with only that file is no
                      // sign of the agent. Another visible entry is.
                      return holdsEntry(paths.qwenDir(), visibleOtherThan("settings.json"));
                    }},
       .what = named<MacL10n::connectWhatAskFirst>,
       .step = nullptr,
       .surfaces = nullptr,
       .behaviour = {askFirst, onceOnly, repliesReadOnly}},
      {.agent = HookAgent::opencode,
       .name = "OpenCode",
       .file = &SetupPaths::opencodePlugin,
       .installer = PluginScript{"opencode-plugin", PluginScripts::openCode, "permission.hook(\"evaluate\")"},
       .matcher = nullptr,
       .presence = {{"opencode"},
                    {"OpenCode.app"},
                    [](const SetupPaths& paths) { return pathExists(paths.opencodeData()); }},
       .what = named<MacL10n::connectWhatAskFirst>,
       .step = restart,
       .surfaces = fixed<MacL10n::opencodeSurfacesLine>,
       .behaviour = {askFirst, onceOnly, noReplies}},
      {.agent = HookAgent::kilo,
       .name = "Kilo Code",
       .file = &SetupPaths::kiloPlugin,
       .installer = PluginScript{"kilo-plugin", PluginScripts::kilo, "event permission.asked"},
       .matcher = nullptr,
       .presence = {{"kilo", "kilocode"},
                    {},
                    [](const SetupPaths& paths) {
                      // Either the agent's data or its editor extension will do. The extension is
                      // matched by the start of its folder name, so whatever follows it, such as a
                      // version, does not matter.
                      return pathExists(paths.kiloData()) ||
                             holdsEntry(paths.vscodeExtensions(), [](const std::string& name) {
                               // Lowercased first, so "Kilocode.Kilo-Code-1.0" matches as well.
                               return Text::lowercased(name).starts_with("kilocode.kilo-code");
                             });
                    }},
       .what = named<MacL10n::connectWhatAskFirst>,
       .step = restart,
       .surfaces = fixed<MacL10n::kiloSurfacesLine>,
       .behaviour = {ownInMinutes<MacL10n::kiloBothSidesLine>, onceOnly, noReplies}},
      {.agent = HookAgent::amp,
       .name = "Amp",
       .file = &SetupPaths::ampPlugin,
       .installer = PluginScript{"amp-plugin", PluginScripts::amp, "amp.on(\"tool.call\")"},
       .matcher = nullptr,
       .presence = {{"amp"},
                    {},
                    [](const SetupPaths& paths) {
                      // The program must be an executable file, while for the data it is enough
                      // that the path exists.
                      return isExecutableFile(paths.ampBin()) || pathExists(paths.ampData());
                    }},
       .what = named<MacL10n::connectWhatEveryCall>,
       .step = restart,
       .surfaces = fixed<MacL10n::ampSurfacesLine>,
       .behaviour = {ownInMinutes<MacL10n::ampEveryCallLine>, onceOnly, noReplies}},
      {.agent = HookAgent::grok,
       .name = "Grok Build",
       .file = &SetupPaths::grokHooks,
       .installer = OwnHooksFile{"grok-hooks", GrokHooks::file, GrokHooks::entries, SetupPlan::grokLine},
       .matcher = GrokHooks::matcher,
       .presence = {{"grok"},
                    {},
                    [](const SetupPaths& paths) {
                      // The hooks folder is where setup puts its own file, so it does not count as
                      // a sign of the agent; the agent's program or another visible entry does.
                      return isExecutableFile(paths.grokBin()) ||
                             holdsEntry(paths.grokDir(), visibleOtherThan("hooks"));
                    }},
       .what = named<MacL10n::connectWhatEveryCall>,
       .step = nullptr,
       .surfaces = fixed<MacL10n::grokSurfacesLine>,
       .behaviour = {ownInMinutes<MacL10n::grokAskFirstLine>, own<MacL10n::grokAllowLine>,
                     own<MacL10n::grokAlwaysApproveLine>, own<MacL10n::grokFailOpenLine>, onceOnly, repliesReadOnly,
                     own<MacL10n::grokOtherHooksLine>}},
  };
  return rows;
}

}  // namespace

std::span<const Row> rows() { return table(); }

// Dereferences the search result unchecked, so an enum value added without a row in the table
// would read past its end.
const Row& row(HookAgent agent) {
  const auto& all = table();
  return *std::ranges::find(all, agent, &Row::agent);
}

std::string_view name(HookAgent agent) { return row(agent).name; }

// The row holds a pointer to a member function of SetupPaths, called here on the paths given, so
// one table serves any home folder.
fs::path file(HookAgent agent, const SetupPaths& paths) { return (paths.*row(agent).file)(); }

// False for both other kinds, the merged entries and the hooks file of our own.
bool isPlugin(HookAgent agent) { return std::holds_alternative<PluginScript>(row(agent).installer); }

// True only when the agent's own settings file is edited. Connect-many words its plan by this:
// such a file is changed, the other kinds are added whole.
bool mergesEntries(HookAgent agent) { return std::holds_alternative<MergedEntries>(row(agent).installer); }

// Nothing means that the agent's hook has no matcher to compare, which differs from a matcher with
// empty text.
std::optional<std::string_view> currentMatcher(HookAgent agent) {
  const auto matcher = row(agent).matcher;
  if (!matcher) return std::nullopt;
  return matcher();
}

// The settings list agents by raw value, so the enum is turned into its raw value for the
// comparison.
bool supportsReadOnlyPass(HookAgent agent) {
  const auto& supported = ReadOnlyPassSettings::supportedAgents();
  return std::find(supported.begin(), supported.end(), rawValue(agent)) != supported.end();
}

// Reads the file anew at each call. A plug-in is a script, so PluginScripts must judge its text;
// the other two kinds hold hook entries, which AgentStatus looks through for this agent's.
AgentLink link(HookAgent agent, const SetupPaths& paths) {
  const auto text = AgentFile::readText(file(agent, paths));
  if (isPlugin(agent)) return PluginScripts::link(text, rawValue(agent));
  return AgentStatus::anyHook(text, rawValue(agent));
}

// Makes the installer that fits the kind in the agent's row, aimed at the same file that link()
// reads, so that what is installed is also what is found afterwards.
std::unique_ptr<HookInstalling> installer(HookAgent agent, const SetupDependencies& dependencies) {
  const SetupPaths& paths = dependencies.paths;
  const fs::path target = file(agent, paths);
  // The hooks run the fixed link path and not the program inside the app, so they need no
  // rewriting when the app moves and only the link is renewed.
  const std::string velmoBin = paths.cliLink().string();
  const auto& kind = row(agent).installer;
  if (const auto* merged = std::get_if<MergedEntries>(&kind)) {
    // The row supplies only the layout here; the dependencies build the rest of the installer for
    // the target file.
    return std::make_unique<HooksFileInstaller>(dependencies.mergedInstaller(merged->layout(), target));
  }
  if (const auto* own = std::get_if<OwnHooksFile>(&kind)) {
    return std::make_unique<OwnHookFileInstaller>(target, paths.backupDir(), std::string(own->backupLabel), velmoBin,
                                                  dependencies.now, own->content);
  }
  // Relies on the two kinds above having returned. A further kind without its own branch would
  // throw bad_variant_access here.
  const auto& plugin = std::get<PluginScript>(kind);
  // Copied into a string and captured by value, because the installer keeps the function after
  // this one has returned.
  const std::string id(rawValue(agent));
  // The first function makes the script from the path of velmo and the shared wait of 120 seconds;
  // the second tells from a file's bytes whether it connects this agent.
  return std::make_unique<OwnHookFileInstaller>(
      target, paths.backupDir(), std::string(plugin.backupLabel), velmoBin, dependencies.now,
      [script = plugin.script](std::string_view bin) { return script(bin, PluginScripts::wait); },
      [id](std::string_view bytes) { return PluginScripts::isConnected(id, bytes); });
}

// Asks about traces of the agent itself, not about our hooks, so an agent can be present without
// being linked.
bool isPresent(HookAgent agent, const SetupDependencies& dependencies) {
  return row(agent).presence.holds(dependencies);
}

}  // namespace velmo::HookAgents
