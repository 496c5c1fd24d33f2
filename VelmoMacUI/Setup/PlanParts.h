#pragma once
// What a confirmation plan's lines are made of: parts, each adding one line or one per hook
// entry, from what the plan shows. The plans of setup's actions and the rows of the agents
// with installers of their own list their lines as parts.

#include "Platform/Process/CommandRunner.h"
#include "VelmoMacUI/AgentHooks/HookFileLayout.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/Setup/HookAgent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::PlanParts {

using Entry = ClaudeHooks::Entry;
using Lines = std::vector<std::string>;

// What a plan's lines are made from: the paths, the agent's name and file (none for an action
// over no agent), and for the hook agents' actions the agent.
struct Shown {
  Shown(const SetupPaths& paths, std::string_view name, const std::optional<std::filesystem::path>& file,
        std::optional<HookAgent> agent, const std::vector<std::string>& legacyLabels, const CommandRunner& runner)
      : paths(paths),
        cli(paths.tilde(paths.cliLink())),
        backups(paths.tilde(paths.backupDir()) + "/"),
        file(file ? paths.tilde(*file) : std::string()),
        name(name),
        agent(agent),
        legacyLabels(legacyLabels),
        runner(runner) {}

  std::string at(std::filesystem::path (SetupPaths::*path)() const) const { return paths.tilde((paths.*path)()); }

  const SetupPaths& paths;
  // The link, the backups' folder with its closing "/" and the agent's file, in "~" form.
  std::string cli, backups, file;
  std::string_view name;
  std::optional<HookAgent> agent;
  const std::vector<std::string>& legacyLabels;
  const CommandRunner& runner;
};

// One part of a plan's lines: one line, or one per hook entry.
using Part = void (*)(const Shown&, Lines&);
using Path = std::filesystem::path (SetupPaths::*)() const;
using Entries = HookEntries (*)(std::string_view velmoBin);
using EntryLine = std::string (*)(const Entry&);

template <auto& text>
void line(const Shown&, Lines& out) {
  out.push_back(text());
}
template <const std::string_view& text>
void literal(const Shown&, Lines& out) {
  out.emplace_back(text);
}
template <auto& text>
void named(const Shown& shown, Lines& out) {
  out.push_back(text(shown.name));
}
template <auto& text, std::int64_t minutes>
void inMinutes(const Shown&, Lines& out) {
  out.push_back(text(minutes));
}
template <auto& text, Path path>
void at(const Shown& shown, Lines& out) {
  out.push_back(text(shown.at(path)));
}
// The agent's file, after the agent's name for `namedInFile`.
template <auto& text>
void inFile(const Shown& shown, Lines& out) {
  out.push_back(text(shown.file));
}
template <auto& text>
void namedInFile(const Shown& shown, Lines& out) {
  out.push_back(text(shown.name, shown.file));
}
// The count of our entries and the agent's file they go to.
template <auto& text, Entries entries>
void counted(const Shown& shown, Lines& out) {
  out.push_back(text(static_cast<std::int64_t>(entries(shown.cli).size()), shown.file));
}
template <Entries entries, EntryLine form>
void each(const Shown& shown, Lines& out) {
  for (const Entry& entry : entries(shown.cli)) out.push_back(form(entry));
}
template <Entry (*entry)(std::string_view velmoBin), EntryLine form>
void one(const Shown& shown, Lines& out) {
  out.push_back(form(entry(shown.cli)));
}

// The backup of the current file, and the link every hook command runs.
void savesBackup(const Shown& shown, Lines& out);
void pointsLink(const Shown& shown, Lines& out);

}  // namespace velmo::PlanParts
