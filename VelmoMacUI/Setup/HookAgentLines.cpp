// The confirmation lines of the hook agents, from their rows.

#include "VelmoMacUI/AgentHooks/PluginScripts.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/SetupAction.h"

namespace velmo::HookAgents {
namespace {

// The three paths the lines show, in "~" form.
struct Shown {
  explicit Shown(HookAgent agent, const SetupPaths& paths)
      : cli(paths.tilde(paths.cliLink())),
        file(paths.tilde(HookAgents::file(agent, paths))),
        backups(paths.tilde(paths.backupDir()) + "/") {}
  std::string cli, file, backups;
};

using Lines = std::vector<std::string>;

void append(Lines& lines, const HookEntries& entries, std::string (*line)(const ClaudeHooks::Entry&)) {
  for (const auto& entry : entries) lines.push_back(line(entry));
}

std::string settingsLine(const ClaudeHooks::Entry& entry) { return SetupPlan::settingsLine(entry, "s"); }

// What the file is and what of ours it holds: our entries merged into the agent's settings,
// a hooks file of ours with its version and entries, or a plug-in's one code line, which
// shows what it hooks, then the command it runs, the link unquoted.
void describeFile(Lines& lines, const Row& row, const Shown& shown) {
  const auto surfaces = [&] {
    if (row.surfaces) lines.push_back(row.surfaces());
  };
  if (const auto* merged = std::get_if<MergedEntries>(&row.installer)) {
    const HookEntries entries = merged->entries(shown.cli);
    lines.push_back(MacL10n::addsHooks(static_cast<std::int64_t>(entries.size()), shown.file));
    surfaces();
    append(lines, entries, settingsLine);
  } else if (const auto* own = std::get_if<OwnHooksFile>(&row.installer)) {
    lines.push_back(MacL10n::ownFileWrites(shown.file, row.name));
    surfaces();
    if (own->version) lines.emplace_back(*own->version);
    append(lines, own->entries(shown.cli), own->entryLine);
  } else {
    lines.push_back(MacL10n::pluginFileWrites(shown.file, row.name));
    surfaces();
    lines.push_back(std::string(std::get<PluginScript>(row.installer).hooks) + " \u2192 " + shown.cli + " hook " +
                    std::string(rawValue(row.agent)) + " --wait " + std::to_string(PluginScripts::wait));
  }
}

// The backup line: a file of ours may not exist yet, so its backup is conditional.
std::string backupLine(HookAgent agent, const Shown& shown) {
  return mergesEntries(agent) ? MacL10n::backupFirst(shown.backups) : MacL10n::ownFileBackupLine(shown.backups);
}

}  // namespace

std::vector<std::string> connectLines(HookAgent agent, const SetupPaths& paths) {
  const Row& row = HookAgents::row(agent);
  const Shown shown(agent, paths);
  Lines lines;
  describeFile(lines, row, shown);
  for (const AgentText line : row.behaviour) lines.push_back(line(row.name));
  lines.push_back(backupLine(agent, shown));
  lines.push_back(MacL10n::cliLinkLine(shown.cli));
  return lines;
}

std::vector<std::string> disconnectLines(HookAgent agent, const SetupPaths& paths) {
  const Shown shown(agent, paths);
  std::string removes = mergesEntries(agent) ? MacL10n::removesHooks(shown.file)
                        : isPlugin(agent)    ? MacL10n::pluginFileRemoves(shown.file)
                                             : MacL10n::ownFileRemoves(shown.file);
  return {std::move(removes), backupLine(agent, shown)};
}

}  // namespace velmo::HookAgents
