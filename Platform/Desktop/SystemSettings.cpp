/*
 * Maps a pane to candidate tools, picks the first one that the workspace finds on PATH, and starts
 * it. open() goes through command(), so what it starts is what command() reports for the same pane
 * and workspace.
 */
#include "Platform/Desktop/SystemSettings.h"

#include "Platform/Desktop/Workspace.h"
#include "Platform/Process/DetachedProcess.h"

#include <string_view>
#include <system_error>

namespace velmo::SystemSettings {
namespace {

struct Tool {
  std::string_view program;
  std::string_view pane;
};

std::vector<Tool> toolsOf(Pane pane) {
  switch (pane) {
    case Pane::network: return {{"gnome-control-center", "network"}, {"systemsettings", "kcm_networkmanagement"}};
    case Pane::language: return {{"gnome-control-center", "region"}, {"systemsettings", "kcm_regionandlang"}};
    case Pane::appleAccount: return {};
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::string>> command(Pane pane, const Workspace& workspace) {
  // The order of the list is the preference: with both tools installed, the first is taken.
  for (const Tool& tool : toolsOf(pane)) {
    if (const auto path = workspace.tool(tool.program)) return std::vector<std::string>{path->string(), std::string(tool.pane)};
  }
  return std::nullopt;
}

bool open(Pane pane, const Workspace& workspace) {
  const auto words = command(pane, workspace);
  if (!words) return false;
  try {
    // The first word serves twice, as the program to start and as its own argument zero.
    DetachedProcess::spawn(words->front(), *words);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace velmo::SystemSettings
