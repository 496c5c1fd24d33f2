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
//   apply <action> [agent]            asks for the action and confirms it; prints the setup's
//                                     error or message, if any
//   plan <action> [agent]             after a refresh, prints the action's plan: its title, each
//                                     line, then its button, with " (destructive)" when it is
//   refresh                           prints the setup's snapshot, firstConnectable and
//                                     unreadableFiles as one JSON object
//   set relay always|away | set readonly-pass|messages <agent> on|off | set start on|off
//                                     the settings' switches; one that asks is confirmed
//   start-folder add|remove <path>    changes the remote-start folders
//   start                             links velmo and registers the hub and the app
//   restart-hub                       restarts, or registers, the hub
//   launch                            the app's launch-time repairs: a stale link, Claude
//                                     Code's listener
//   candidates                        prints connect-many's candidates, one id a line
//   connect-many [--uncheck ID]...    connects every candidate not unticked; prints
//                                     "<id>: connected" or "<id>: failed: <why>" per agent
//                                     tried, then "step <id>: <text>" with " [<copy>]" when
//                                     the step has something to copy
//
// PREFIX is the app's install prefix (`cmake --install build --prefix PREFIX`). A failure
// prints "error: <case> <path>" (or "error: <message>") and exits 1; the setup model's
// commands print its error and then its message as the user would see them, and exit 1
// when there is an error. Paths in the home folder are shown with "~". Programs are found
// on PATH and in the usual tool folders.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/ProcessRunner.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/AgentHooks/SetupPaths.h"
#include "VelmoMacUI/Setup/AgentFiles.h"
#include "VelmoMacUI/Setup/CLILink.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoMacUI/Setup/SetupPhase.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "tests/tools/SystemctlSetup.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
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

  SetupDependencies dependencies() const { return bundleDependencies(bundle); }
};

int usage() {
  std::cerr << "usage: velmo-setup [--bundle PREFIX] [--systemctl PATH] hooks <agent> install|uninstall | link |\n"
               "       service hub|app status|register|unregister | legacy [remove] | detect | present |\n"
               "       hermes connect|disconnect|current | apply|plan <action> [agent] | refresh |\n"
               "       set relay always|away | set readonly-pass|messages <agent> on|off | set start on|off |\n"
               "       start-folder add|remove <path> | start | restart-hub | launch | candidates |\n"
               "       connect-many [--uncheck ID]...\n";
  return usageStatus;
}

// A usage error of its own, with what to do instead.
int usageError(const std::string& message) {
  std::cerr << "velmo-setup: " << message << "\n";
  return usageStatus;
}

int needsBundle(const std::string& command) {
  return usageError(command +
                    " needs --bundle PREFIX, the app's install prefix (cmake --install build --prefix PREFIX)");
}

// The agents of the registry that `accepts`, named in the message.
int unknownAgent(const std::string& agent, const std::function<bool(std::string_view)>& accepts) {
  std::string known;
  for (const auto& row : Adapters::agents()) {
    if (accepts(row.name)) known += (known.empty() ? "" : ", ") + std::string(row.name);
  }
  return usageError("unknown agent '" + agent + "'; the agents are " + known);
}

bool isHookAgent(std::string_view agent) { return fromRawValue<HookAgent>(agent).has_value(); }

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

// The installer of an agent's hooks: a hook agent's own, or the merged settings file of an
// agent with an installer of its own.
std::unique_ptr<HookInstalling> installerFor(const Context& context, const std::string& agent) {
  const SetupDependencies dependencies = context.dependencies();
  if (const auto hookAgent = fromRawValue<HookAgent>(agent)) return HookAgents::installer(*hookAgent, dependencies);
  const auto* own = OwnAgents::find(agent, dependencies.ownAgents);
  return own ? OwnAgents::installer(*own, dependencies) : nullptr;
}

int hooks(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || (arguments[1] != "install" && arguments[1] != "uninstall")) return usage();
  const auto installer = installerFor(context, arguments[0]);
  if (!installer) {
    return unknownAgent(arguments[0],
                        [&](std::string_view agent) { return installerFor(context, std::string(agent)) != nullptr; });
  }
  try {
    print(context, arguments[1] == "install" ? installer->install() : installer->uninstall());
  } catch (const HooksFileError& error) {
    if (error.kind() == HooksFileError::Case::missingCLI) return missingCLI(context, error.path());
    return fail("malformed " + context.paths.tilde(error.path()));
  }
  return 0;
}

int link(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  if (!context.bundle) return needsBundle("link");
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
  if (arguments.size() != 2) return usage();
  if (!context.bundle) return needsBundle("service");
  const auto which = fromRawValue<AppService>(arguments[0]);
  if (!which) return usage();
  const SystemLoginServices services(*context.bundle, context.paths.configHome(), context.runner,
                                     PrivateFile::untrustedFolder, context.systemctl);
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
  nlohmann::json out = nlohmann::json::object();
  for (const auto& row : OwnAgents::rows()) out[std::string(row.agent)] = rawValue(links.of(row.agent));
  nlohmann::json others = nlohmann::json::object();
  for (const auto& [agent, link] : links.byAgent) {
    if (fromRawValue<HookAgent>(agent)) others[agent] = rawValue(link);
  }
  out["others"] = std::move(others);
  std::cout << VelmoJSON::encode(out) << "\n";
  return 0;
}

int present(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  const SetupDependencies dependencies = context.dependencies();
  for (const auto& row : dependencies.ownAgents) {
    if (row.presence.holds(dependencies)) std::cout << row.agent << "\n";
  }
  for (const HookAgent agent : HookAgents::allCases) {
    if (HookAgents::isPresent(agent, dependencies)) std::cout << rawValue(agent) << "\n";
  }
  return 0;
}

int hermes(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return usage();
  const HermesConnector connector = context.dependencies().hermesConnector();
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

// The model over the app in PREFIX (or no app), its services and the older install asking
// the given systemctl; work runs at once.
SetupModel model(const Context& context) {
  return SetupModel(systemctlDependencies(context.bundle, context.systemctl), SetupModel::Executors::inlined());
}

// What the model shows after an operation: its error (exit 1), then its message.
int report(const SetupModel& setup) {
  if (setup.error()) std::cout << *setup.error() << "\n";
  if (setup.message()) std::cout << *setup.message() << "\n";
  return setup.error() ? 1 : 0;
}

// "<action> [hook agent]": nothing when the action is unknown or the agent does not fit it.
std::optional<SetupAction> actionOf(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.size() > 2) return std::nullopt;
  return SetupAction::parse(arguments.size() == 2 ? arguments[0] + ":" + arguments[1] : arguments[0]);
}

// The usage error of arguments that give no action: an agent unknown to setup is named.
int noAction(const std::vector<std::string>& arguments) {
  if (arguments.size() == 2 && !isHookAgent(arguments[1])) return unknownAgent(arguments[1], isHookAgent);
  return usage();
}

int applyCommand(const Context& context, const std::vector<std::string>& arguments) {
  const auto action = actionOf(arguments);
  if (!action) return noAction(arguments);
  SetupModel setup = model(context);
  setup.ask(*action);
  setup.confirm();
  return report(setup);
}

int planCommand(const Context& context, const std::vector<std::string>& arguments) {
  const auto action = actionOf(arguments);
  if (!action) return noAction(arguments);
  SetupModel setup = model(context);
  setup.refresh();
  const SetupPlan plan = setup.plan(*action);
  std::cout << plan.title << "\n";
  for (const auto& line : plan.lines) std::cout << line << "\n";
  std::cout << plan.confirm << (plan.destructive ? " (destructive)" : "") << "\n";
  return 0;
}

nlohmann::json linksJSON(const std::map<HookAgent, AgentLink>& links) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [agent, link] : links) out[std::string(rawValue(agent))] = rawValue(link);
  return out;
}

nlohmann::json agentsJSON(const std::set<HookAgent>& agents) {
  nlohmann::json out = nlohmann::json::array();
  for (const HookAgent agent : agents) out.push_back(rawValue(agent));
  return out;
}

int refreshCommand(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  SetupModel setup = model(context);
  setup.refresh();
  nlohmann::json first = nullptr;
  if (const auto connect = setup.firstConnectable()) {
    const std::string action = connect->action.text();
    first = {{"action", action.substr(0, action.find(':'))}, {"agent", connect->agent}};
  }
  nlohmann::json unreadable = nlohmann::json::array();
  for (const auto& file : setup.unreadableFiles()) {
    unreadable.push_back({{"agent", file.agent}, {"file", file.file.string()}});
  }
  nlohmann::json out{
      {"phase", rawValue(setup.phase())},
      {"hubStatus", rawValue(setup.hubStatus())},
      {"appStatus", rawValue(setup.appStatus())},
      {"legacyLabels", setup.legacyLabels()},
      {"comingSoon", setup.comingSoon()},
      {"hookLinks", linksJSON(setup.hookLinks())},
      {"hookInstalled", agentsJSON(setup.hookInstalled())},
      {"hookNeedsUpdate", agentsJSON(setup.hookNeedsUpdate())},
      {"messaging", setup.messaging().toJSON()},
      {"readOnlyPass", setup.readOnlyPass().toJSON()},
      {"relay", setup.relay().toJSON()},
      {"start", setup.start().toJSON()},
      {"startSuggestions", setup.startSuggestions()},
      {"firstConnectable", std::move(first)},
      {"unreadableFiles", std::move(unreadable)},
  };
  // Each agent with an installer of its own: "<id>", "<id>Installed" and, for one with something
  // to update, "<id>NeedsUpdate".
  for (const auto& row : setup.dependencies().ownAgents) {
    const std::string id(row.agent);
    const AgentState state = setup.agent(id);
    out[id] = rawValue(state.link);
    out[id + "Installed"] = state.installed;
    if (row.outdated) out[id + "NeedsUpdate"] = state.needsUpdate;
  }
  std::cout << VelmoJSON::encode(out) << "\n";
  return 0;
}

std::optional<bool> onOff(const std::string& word) {
  if (word == "on") return true;
  if (word == "off") return false;
  return std::nullopt;
}

int setCommand(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return usage();
  const std::string& what = arguments[0];
  SetupModel setup = model(context);
  setup.refresh();
  if (what == "relay" && arguments.size() == 2) {
    const auto when = fromRawValue<RelaySettings::When>(arguments[1]);
    if (!when) return usage();
    setup.setRelay(*when);
  } else if (what == "start" && arguments.size() == 2 && onOff(arguments[1])) {
    setup.setStartAllowed(*onOff(arguments[1]));
  } else if (what == "readonly-pass" && arguments.size() == 3 && onOff(arguments[2])) {
    const auto agent = fromRawValue<HookAgent>(arguments[1]);
    if (!agent) return unknownAgent(arguments[1], isHookAgent);
    setup.setReadOnlyPass(*agent, *onOff(arguments[2]));
  } else if (what == "messages" && arguments.size() == 3 && onOff(arguments[2])) {
    setup.setMessages(arguments[1], *onOff(arguments[2]));
  } else {
    return usage();
  }
  // A switch that only asks goes on once confirmed, as the user would.
  if (setup.confirming()) setup.confirm();
  return report(setup);
}

int startFolder(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || (arguments[0] != "add" && arguments[0] != "remove")) return usage();
  SetupModel setup = model(context);
  setup.refresh();
  if (arguments[0] == "add") {
    setup.addStartFolder(arguments[1]);
  } else {
    setup.removeStartFolder(arguments[1]);
  }
  return report(setup);
}

// start, restart-hub and launch: the operation after a refresh, as the app runs it.
int startUp(const Context& context, const std::vector<std::string>& arguments,
            const std::function<void(SetupModel&)>& operation) {
  if (!arguments.empty()) return usage();
  SetupModel setup = model(context);
  setup.refresh();
  operation(setup);
  return report(setup);
}

int candidates(const Context& context, const std::vector<std::string>& arguments) {
  if (!arguments.empty()) return usage();
  SetupModel setup = model(context);
  setup.refresh();
  for (const auto& row : setup.connectCandidates()) std::cout << row.agent << "\n";
  return 0;
}

int connectMany(const Context& context, const std::vector<std::string>& arguments) {
  SetupModel setup = model(context);
  setup.refresh();
  for (std::size_t at = 0; at < arguments.size(); at += 2) {
    if (arguments[at] != "--uncheck" || at + 1 == arguments.size()) return usage();
    setup.setChecked(arguments[at + 1], false);
  }
  setup.askConnectChecked();
  setup.confirm();
  if (const auto& done = setup.connectReport()) {
    for (const auto& entry : done->entries) {
      std::cout << entry.agent << ": " << (entry.failure ? "failed: " + *entry.failure : "connected") << "\n";
    }
    for (const auto& step : done->steps) {
      std::cout << "step " << step.agent << ": " << step.text << (step.copy ? " [" + *step.copy + "]" : "") << "\n";
    }
  }
  return report(setup);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    std::cerr << "velmo-setup: HOME is not set\n";
    return 1;
  }
  Context context{SetupPaths::live(home, processEnvironment())};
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
    if (command == "apply") return applyCommand(context, arguments);
    if (command == "plan") return planCommand(context, arguments);
    if (command == "refresh") return refreshCommand(context, arguments);
    if (command == "set") return setCommand(context, arguments);
    if (command == "start-folder") return startFolder(context, arguments);
    if (command == "start") return startUp(context, arguments, [](SetupModel& setup) { setup.startSetup(); });
    if (command == "restart-hub") return startUp(context, arguments, [](SetupModel& setup) { setup.restartHub(); });
    if (command == "launch") {
      return startUp(context, arguments, [](SetupModel& setup) { setup.refreshCLILinkIfReady(); });
    }
    if (command == "candidates") return candidates(context, arguments);
    if (command == "connect-many") return connectMany(context, arguments);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return usage();
}
