// The confirmation lines of the nine hook agents.

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/HookAgent.h"
#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/Setup/SetupAction.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmo::HookAgents {
namespace {

// Every hook agent's permission hook waits two minutes.
constexpr std::int64_t minutes = 2;
// The texts speak of minutes while the hooks wait in seconds, so each wait must be 2 * 60 = 120.
// Changing one agent's wait alone stops the build here, before a confirmation could state a wrong
// time.
static_assert(DevinHooks::wait == minutes * 60 && DroidHooks::wait == minutes * 60 && QwenHooks::wait == minutes * 60 &&
              CopilotHooks::wait == minutes * 60 && KiroHooks::wait == minutes * 60 &&
              GrokHooks::wait == minutes * 60 && PluginScripts::wait == minutes * 60);

// The three paths the lines show, in "~" form.
struct Shown {
  // The call to HookAgents::file is qualified because the member named file would hide the
  // function inside this struct.
  explicit Shown(HookAgent agent, const SetupPaths& paths)
      : cli(paths.tilde(paths.cliLink())),
        file(paths.tilde(HookAgents::file(agent, paths))),
        backups(paths.tilde(paths.backupDir()) + "/") {}
  // The initializers run in this declaration order. All three are display text: the "~" form is
  // not a path that file functions can open.
  std::string cli, file, backups;
};

using Lines = std::vector<std::string>;
using Line = std::string (*)(const ClaudeHooks::Entry&);

// Keeps the order of the entries, so the lines appear in the order in which the agent's entries
// are listed.
void append(Lines& lines, const HookEntries& entries, Line line) {
  for (const auto& entry : entries) lines.push_back(line(entry));
}

// A hooks file of ours: its "version" line when it has one, then one line per entry.
Lines entryLines(std::optional<std::string> version, const HookEntries& entries, Line line) {
  Lines out;
  // Only an agent whose file starts with a version passes one; with std::nullopt the entry lines
  // come first.
  if (version) out.push_back(std::move(*version));
  append(out, entries, line);
  return out;
}

// A file of ours: what is written and who reads it, what it holds, then how the agent asks.
Lines ownLines(std::string writes, std::string surfaces, Lines content, Lines asking) {
  // All four parts are taken by value and moved into the result, so a caller can still use a named
  // string that it passed in.
  Lines out{std::move(writes), std::move(surfaces)};
  std::ranges::move(content, std::back_inserter(out));
  std::ranges::move(asking, std::back_inserter(out));
  return out;
}

// Fixes the second argument so that the function fits the one-argument Line pointer that append()
// takes.
std::string settingsLine(const ClaudeHooks::Entry& entry) { return SetupPlan::settingsLine(entry, "s"); }

// A plug-in's one code line: what it hooks, then the command it runs, the link unquoted.
std::string codeLine(std::string_view hook, const Shown& shown, HookAgent agent) {
  // For Kilo this gives "event permission.asked", the arrow, the link in "~" form, then "hook kilo
  // --wait 120".
  return std::string(hook) + " \u2192 " + shown.cli + " hook " + std::string(rawValue(agent)) + " --wait " +
         std::to_string(PluginScripts::wait);
}

// Devin, Factory Droid and Qwen Code: our entries merged into their settings. The other six
// get files of their own.
bool mergesEntries(HookAgent agent) {
  // Steers both the backup line and the removal line. An agent listed here should also be one that
  // installer() serves with the merged helper, or the text would describe another kind of change.
  return agent == HookAgent::devin || agent == HookAgent::droid || agent == HookAgent::qwen;
}

// The backup line: a file of ours may not exist yet, so its backup is conditional.
std::string backupLine(HookAgent agent, const Shown& shown) {
  return mergesEntries(agent) ? MacL10n::backupFirst(shown.backups) : MacL10n::ownFileBackupLine(shown.backups);
}

// Gives the lines for the three agents whose settings file we share. The head line, the entries,
// how the agent asks and whether it takes replies are common to them; the conditions add or swap
// the lines that hold for one agent alone.
Lines mergedLines(HookAgent agent, const Shown& shown, const HookEntries& entries) {
  const std::string_view name = HookAgents::name(agent);
  // The number announced is the size of the same list that is printed below, so the count and the
  // entry lines cannot drift apart.
  Lines lines{MacL10n::addsHooks(static_cast<std::int64_t>(entries.size()), shown.file)};
  if (agent == HookAgent::devin) lines.push_back(MacL10n::devinSurfacesLine());
  append(lines, entries, settingsLine);
  // Droid gets the line about waiting before each call; Devin and Qwen get the one about asking
  // first.
  lines.push_back(agent == HookAgent::droid ? MacL10n::agentWaitsBeforeEachLine(name, minutes)
                                            : MacL10n::agentAskFirstLine(name, minutes));
  lines.push_back(MacL10n::onceOnlyLine());
  lines.push_back(agent == HookAgent::qwen ? MacL10n::agentRepliesReadOnlyLine(name)
                                           : MacL10n::agentNoRepliesLine(name));
  if (agent == HookAgent::devin) lines.push_back(MacL10n::devinClaudeHooksLine());
  if (agent == HookAgent::droid) lines.push_back(MacL10n::droidHooksJSONLine());
  return lines;
}

}  // namespace

// Builds the text without reading the agent's file, so the lines are the same whether or not our
// entries are already there.
std::vector<std::string> connectLines(HookAgent agent, const SetupPaths& paths) {
  const Shown shown(agent, paths);
  const std::string_view name = HookAgents::name(agent);
  // Both forms of the head line are built before the switch, though each own-file case uses just
  // one: writes for a hooks file and pluginWrites for a script. The merged agents use neither.
  const std::string writes = MacL10n::ownFileWrites(shown.file, name);
  const std::string pluginWrites = MacL10n::pluginFileWrites(shown.file, name);
  const std::string once = MacL10n::onceOnlyLine(), noReplies = MacL10n::agentNoRepliesLine(name);
  Lines lines;
  switch (agent) {
    // The entries are built with the link in "~" form for display only; the installer builds its
    // own with the full path.
    case HookAgent::devin: lines = mergedLines(agent, shown, DevinHooks::entries(shown.cli)); break;
    case HookAgent::droid: lines = mergedLines(agent, shown, DroidHooks::entries(shown.cli)); break;
    case HookAgent::qwen: lines = mergedLines(agent, shown, QwenHooks::entries(shown.cli)); break;
    case HookAgent::copilot:
      lines = ownLines(writes, MacL10n::copilotSurfacesLine(),
                       entryLines("version = 1", CopilotHooks::entries(shown.cli), SetupPlan::copilotLine),
                       {MacL10n::agentWaitsBeforeEachLine(name, minutes), once, noReplies});
      break;
    case HookAgent::kiro:
      lines = ownLines(writes, MacL10n::kiroSurfacesLine(),
                       entryLines("version = v1", KiroHooks::entries(shown.cli), SetupPlan::kiroLine),
                       {MacL10n::agentAskFirstLine(name, minutes), once, noReplies});
      break;
    case HookAgent::grok:
      // Grok's file has no version line, and it gets seven closing lines where the other own-file
      // agents get three.
      lines = ownLines(
          writes, MacL10n::grokSurfacesLine(),
          entryLines(std::nullopt, GrokHooks::entries(shown.cli), SetupPlan::grokLine),
          {MacL10n::grokAskFirstLine(minutes), MacL10n::grokAllowLine(), MacL10n::grokAlwaysApproveLine(),
           MacL10n::grokFailOpenLine(), once, MacL10n::agentRepliesReadOnlyLine(name), MacL10n::grokOtherHooksLine()});
      break;
    case HookAgent::opencode:
      lines = ownLines(pluginWrites, MacL10n::opencodeSurfacesLine(),
                       {codeLine("permission.hook(\"evaluate\")", shown, agent)},
                       {MacL10n::agentAskFirstLine(name, minutes), once, noReplies});
      break;
    case HookAgent::kilo:
      // The plug-in cases pass a single code line as the content, since their file is a script and
      // has no list of entries to show.
      lines = ownLines(pluginWrites, MacL10n::kiloSurfacesLine(), {codeLine("event permission.asked", shown, agent)},
                       {MacL10n::kiloBothSidesLine(minutes), once, noReplies});
      break;
    case HookAgent::amp:
      lines = ownLines(pluginWrites, MacL10n::ampSurfacesLine(), {codeLine("amp.on(\"tool.call\")", shown, agent)},
                       {MacL10n::ampEveryCallLine(minutes), once, noReplies});
      break;
  }
  // These two lines close the text for each agent, so a new case above should not add its own
  // backup or link line.
  lines.push_back(backupLine(agent, shown));
  lines.push_back(MacL10n::cliLinkLine(shown.cli));
  return lines;
}

std::vector<std::string> disconnectLines(HookAgent agent, const SetupPaths& paths) {
  const Shown shown(agent, paths);
  // Merged agents are tested first, then plug-ins; what remains has a hooks file of its own. The
  // first text speaks of hooks taken out of a file, the other two of a file that is ours.
  std::string removes = mergesEntries(agent) ? MacL10n::removesHooks(shown.file)
                        : isPlugin(agent)    ? MacL10n::pluginFileRemoves(shown.file)
                                             : MacL10n::ownFileRemoves(shown.file);
  return {std::move(removes), backupLine(agent, shown)};
}

}  // namespace velmo::HookAgents
