// velmo-setup: agent setup from the command line, over $HOME, for tests and for trying it out.
//
//   velmo-setup [--bundle PREFIX] [--systemctl PATH] COMMAND
//   hooks <agent> install|uninstall   prints "unchanged", "changed" or "changed, backup <path>"
//   link                              ~/.velmo/bin/velmo to PREFIX/bin/velmo: "unchanged" or "changed"
//   service hub|app status|register|unregister
//                                     status prints the service's status
//   legacy [remove]                   prints the older install's loaded units, or removes them
//   detect                            prints every agent's link as one JSON object
//   present                           prints the installed agents, one id a line
//   hermes connect|disconnect         connects Hermes with PREFIX's plug-in, or disconnects it
//   hermes current                    prints whether the installed plug-in is PREFIX's: "true" or "false"
//
// PREFIX is the app's install prefix (`cmake --install build --prefix PREFIX`). A failure
// prints "error: <case> <path>" (or "error: <message>") and exits 1. Paths in the home folder
// are shown with "~". Programs are found on PATH and in the usual tool folders.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/ProcessRunner.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/AgentHooks/HookAgent.h"
#include "VelmoMacUI/Setup/AgentFiles.h"
#include "VelmoMacUI/Setup/CLILink.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupPaths.h"
#include "VelmoMacUI/Setup/SetupPhase.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

constexpr int usageStatus = 2;

struct Context {
  SetupPaths paths;
  std::optional<fs::path> bundle{};
  fs::path systemctl = fs::path(SystemLoginServices::defaultSystemctl);
  ProcessRunner runner{60};

  // The app's setup environment over this process's: the app in PREFIX, or no app at all.
  SetupDependencies dependencies() const {
    SetupDependencies out = SetupDependencies::live(bundle.value_or(fs::path("/nonexistent")), processEnvironment());
    if (!bundle) out.pluginSource.reset();
    return out;
  }
};

int usage() {
  std::cerr << "usage: velmo-setup [--bundle PREFIX] [--systemctl PATH] hooks <agent> install|uninstall | link |\n"
               "       service hub|app status|register|unregister | legacy [remove] | detect | present |\n"
               "       hermes connect|disconnect|current\n";
  return usageStatus;
}

int fail(const std::string& message) {
  std::cout << "error: " << message << "\n";
  return 1;
}

int missingCLI(const Context& context, const std::string& path) {
  return fail("missingCLI " + context.paths.tilde(path));
}

void print(const Context& context, const HookInstallOutcome& outcome) {
  if (outcome.kind == HookInstallOutcome::Kind::unchanged) {
    std::cout << "unchanged\n";
  } else if (outcome.backup) {
    std::cout << "changed, backup " << context.paths.tilde(*outcome.backup) << "\n";
  } else {
    std::cout << "changed\n";
  }
}

// The installer of an agent's hooks: a hook agent's own, or the merged settings file of one of
// the first five agents.
std::unique_ptr<HookInstalling> installerFor(const Context& context, const std::string& agent) {
  if (const auto hookAgent = fromRawValue<HookAgent>(agent)) {
    return HookAgents::installer(*hookAgent, context.dependencies());
  }
  const SetupPaths& paths = context.paths;
  const std::map<std::string, std::pair<const HookFileSpec*, fs::path>> merged{
      {"claude", {&ClaudeHooksInstaller::spec(), paths.claudeSettings()}},
      {"codex", {&CodexHooks::spec(), paths.codexHooks()}},
      {"gemini", {&GeminiHooks::spec(), paths.geminiSettings()}},
      {"cursor", {&CursorHooks::spec(), paths.cursorHooks()}},
      {"antigravity", {&AntigravityHooks::spec(), paths.antigravityHooks()}},
  };
  const auto found = merged.find(agent);
  if (found == merged.end()) return nullptr;
  return std::make_unique<HooksFileInstaller>(*found->second.first, found->second.second, paths.backupDir(),
                                              paths.cliLink().string(), [] { return std::chrono::system_clock::now(); });
}

int hooks(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || (arguments[1] != "install" && arguments[1] != "uninstall")) return usage();
  const auto installer = installerFor(context, arguments[0]);
  if (!installer) return usage();
  try {
    print(context, arguments[1] == "install" ? installer->install() : installer->uninstall());
  } catch (const HooksFileError& error) {
    if (error.kind() == HooksFileError::Case::missingCLI) return missingCLI(context, error.path());
    return fail("malformed " + context.paths.tilde(error.path()));
  }
  return 0;
}

int link(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty() || !context.bundle) return usage();
  const CLILink cli(context.paths, CLILink::bundledCLI(*context.bundle), *context.bundle);
  const bool current = cli.isCurrent();
  try {
    cli.install();
  } catch (const ClaudeHooksError& error) {
    return missingCLI(context, error.path());
  }
  std::cout << (current ? "unchanged" : "changed") << "\n";
  return 0;
}

int service(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || !context.bundle) return usage();
  const auto which = fromRawValue<AppService>(arguments[0]);
  if (!which) return usage();
  const SystemLoginServices services(*context.bundle, context.paths.userHome(), context.runner, context.systemctl);
  if (arguments[1] == "status") {
    std::cout << rawValue(services.status(*which)) << "\n";
  } else if (arguments[1] == "register") {
    services.registerService(*which);
  } else if (arguments[1] == "unregister") {
    services.unregisterService(*which);
  } else {
    return usage();
  }
  return 0;
}

int legacy(const Context& context, const std::vector<std::string>& arguments) {
  const LegacyInstall install(context.paths, context.runner, context.systemctl);
  if (arguments.empty()) {
    for (const auto& label : install.loadedLabels()) std::cout << label << "\n";
    return 0;
  }
  if (arguments.size() != 1 || arguments[0] != "remove") return usage();
  install.remove();
  return 0;
}

int detect(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  const AgentLinks links = AgentFiles(context.paths.userHome(), context.paths.codexHome()).read();
  nlohmann::json others = nlohmann::json::object();
  for (const auto& [agent, link] : links.others) others[agent] = rawValue(link);
  const nlohmann::json out{{"claude", rawValue(links.claude)}, {"hermes", rawValue(links.hermes)},
                           {"codex", rawValue(links.codex)},   {"gemini", rawValue(links.gemini)},
                           {"cursor", rawValue(links.cursor)}, {"antigravity", rawValue(links.antigravity)},
                           {"others", std::move(others)}};
  std::cout << VelmoJSON::encode(out) << "\n";
  return 0;
}

HermesConnector hermesConnector(const SetupDependencies& dependencies) {
  return HermesConnector(dependencies.paths, dependencies.locator, dependencies.runner, dependencies.pluginSource);
}

int present(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  const SetupDependencies dependencies = context.dependencies();
  const std::pair<const char*, bool> firstAgents[] = {
      {"claude", dependencies.claudePresent()},  {"hermes", hermesConnector(dependencies).isInstalled()},
      {"codex", dependencies.codexPresent()},    {"gemini", dependencies.geminiPresent()},
      {"cursor", dependencies.cursorPresent()},  {"antigravity", dependencies.antigravityPresent()},
  };
  for (const auto& [agent, installed] : firstAgents) {
    if (installed) std::cout << agent << "\n";
  }
  for (const HookAgent agent : HookAgents::allCases) {
    if (HookAgents::isPresent(agent, dependencies)) std::cout << rawValue(agent) << "\n";
  }
  return 0;
}

int hermes(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return usage();
  const HermesConnector connector = hermesConnector(context.dependencies());
  try {
    if (arguments[0] == "connect") {
      connector.connect();
    } else if (arguments[0] == "disconnect") {
      connector.disconnect();
    } else if (arguments[0] == "current") {
      std::cout << (connector.pluginIsCurrent() ? "true" : "false") << "\n";
    } else {
      return usage();
    }
  } catch (const HermesError& error) {
    if (error.kind() != HermesError::Case::commandFailed) return fail(error.what());
    std::string command;
    for (const auto& argument : error.arguments()) command += " " + argument;
    return fail("commandFailed" + command + ", status " + std::to_string(error.status()) + ", output " +
                VelmoJSON::encode(error.output()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    std::cerr << "velmo-setup: HOME is not set\n";
    return 1;
  }
  Context context{SetupPaths(home, SetupPaths::codexHome(processEnvironment()))};
  while (arguments.size() >= 2 && (arguments[0] == "--bundle" || arguments[0] == "--systemctl")) {
    if (arguments[0] == "--bundle") {
      context.bundle = fs::absolute(arguments[1]);
    } else {
      context.systemctl = fs::absolute(arguments[1]);
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) return usage();
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  try {
    if (command == "hooks") return hooks(context, arguments);
    if (command == "link") return link(context, arguments);
    if (command == "service") return service(context, arguments);
    if (command == "legacy") return legacy(context, arguments);
    if (command == "detect") return detect(context, arguments);
    if (command == "present") return present(context, arguments);
    if (command == "hermes") return hermes(context, arguments);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return usage();
}
