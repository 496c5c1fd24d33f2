// The setup model's start-up operations: the live and the preview model, the setup card's
// start, the hub's restart, and the repairs that run once when the app starts.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/System/ErrorCause.h"
#include "Platform/System/UserAccount.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10nRepair.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/CLILink.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

namespace velmo {
namespace fs = std::filesystem;
namespace {

CLILink cliLink(const SetupDependencies& dependencies) {
  return CLILink(dependencies.paths, dependencies.bundledCLI, dependencies.appURL);
}

// What the card says to a program run from outside an installed copy: the folder it runs
// from, and the install to run, from that folder when it is a build tree.
std::string needsInstallText(const SetupDependencies& dependencies) {
  const fs::path& prefix = dependencies.appURL;
  const bool buildTree = pathExists(prefix / "CMakeCache.txt");
  return MacL10n::needsInstall(dependencies.paths.tilde(prefix),
                               buildTree ? dependencies.paths.tilde(prefix) : "build");
}

}  // namespace

std::unique_ptr<SetupModel> SetupModel::live(Executors executors, SetupDependencies::Log log) {
  // Without a prefix of our own (a program outside an install) there is no app: nothing to link.
  const fs::path bundle = UserAccount::installPrefix().value_or("/nonexistent");
  SetupDependencies dependencies = SetupDependencies::live(bundle, processEnvironment());
  dependencies.log = std::move(log);
  return std::make_unique<SetupModel>(std::move(dependencies), std::move(executors));
}

std::unique_ptr<SetupModel> SetupModel::fixture(const Fixture& f) {
  SetupDependencies dependencies({
      .paths = SetupPaths(f.userHome),
      .services = std::make_shared<NoLoginServices>(),
      .runner = std::make_shared<NoRunner>(),
      .locator = ToolLocator({}),
      .bundledCLI = "/nonexistent/velmo",
      .appURL = "/usr",
      .uid = 501,
      .now = [] { return std::chrono::system_clock::now(); },
  });
  auto model = std::make_unique<SetupModel>(std::move(dependencies), Executors::inlined());
  SetupModel& m = *model;
  m.phase_ = f.phase;
  m.hubStatus_ = f.hub;
  m.appStatus_ = f.app;
  for (const auto& [agent, state] : f.agents) m.agents_[agent] = state;
  m.comingSoon_ = f.comingSoon;
  m.confirming_ = f.confirming;
  m.legacyLabels_ = f.legacyLabels;
  for (const auto& [agent, allowed] : f.messagesAllowed) m.messaging_.allowed[agent] = allowed;
  m.relay_ = f.relay;
  m.start_ = f.start;
  m.startSuggestions_ = f.startSuggestions;
  m.hookLinks_ = f.hookLinks;
  m.hookInstalled_ = f.hookInstalled;
  m.readOnlyPass_ = f.readOnlyPass;
  m.connectUnchecked_ = f.connectUnchecked;
  m.connectReport_ = f.connectReport;
  m.busy_ = f.busy;
  m.error_ = f.error;
  m.message_ = f.message;
  return model;
}

fs::path SetupModel::restartProgram() { return fs::path(SystemLoginServices::defaultSystemctl); }

std::vector<std::string> SetupModel::restartArguments() {
  return {"--user", "restart", std::string(SystemLoginServices::hubUnitName)};
}

void SetupModel::startSetup(Completion done) {
  // The setup card offers the older install's removal instead.
  if (phase_ == SetupPhase::legacyInstall) {
    if (done) done();
    return;
  }
  operate(
      [](const SetupDependencies& dependencies) -> Finish {
        // A prefix without the programs a service runs (the build tree, say) would leave the
        // user's login starting nothing: nothing is written, and the card says what to do.
        const LoginServices& services = *dependencies.services;
        if (services.status(AppService::hub) == ServiceStatus::notFound ||
            services.status(AppService::app) == ServiceStatus::notFound) {
          return [text = needsInstallText(dependencies)](SetupModel& model) {
            model.assign(Field::error, model.error_, std::optional(text));
            model.finished();
          };
        }
        std::optional<std::string> failure;
        // Registering does not need the link, so a failed link stops nothing.
        try {
          cliLink(dependencies).install();
        } catch (...) {
          failure = failureText(std::current_exception(), dependencies.paths, dependencies.log);
        }
        for (const AppService service : {AppService::hub, AppService::app}) {
          if (services.status(service) == ServiceStatus::enabled) continue;
          try {
            services.registerService(service);
          } catch (...) {
            // One that only waits for the user's approval is shown by the phase instead.
            if (services.status(service) == ServiceStatus::requiresApproval || failure) continue;
            failure = failureText(std::current_exception(), dependencies.paths, dependencies.log);
          }
        }
        return [failure = std::move(failure)](SetupModel& model) {
          model.assign(Field::error, model.error_,
                       failure ? std::optional(MacL10n::setupFailed(*failure)) : std::nullopt);
          model.finished();
        };
      },
      std::move(done));
}

void SetupModel::restartHub(Completion done) {
  operate(
      [](const SetupDependencies& dependencies) -> Finish {
        std::optional<std::string> failure;
        const LoginServices& services = *dependencies.services;
        switch (services.status(AppService::hub)) {
          case ServiceStatus::enabled: {
            const std::string program = restartProgram().filename().string();
            try {
              const CommandResult result = dependencies.runner->run(restartProgram(), restartArguments());
              if (result.status != 0) failure = program + " restart (" + std::to_string(result.status) + ")";
            } catch (...) {
              // The card names the program; what kept it from running goes to the log.
              failure = program;
              if (dependencies.log) dependencies.log("setup: " + causeOf(std::current_exception()));
            }
            break;
          }
          case ServiceStatus::requiresApproval: services.openLoginItemsSettings(); break;
          case ServiceStatus::notRegistered:
          case ServiceStatus::notFound:
            try {
              services.registerService(AppService::hub);
            } catch (...) {
              failure = failureText(std::current_exception(), dependencies.paths, dependencies.log);
            }
            break;
        }
        return [failure = std::move(failure)](SetupModel& model) {
          if (failure) {
            model.assign(Field::error, model.error_, std::optional(MacL10n::restartFailed(*failure)));
          } else {
            model.assign(Field::error, model.error_, std::optional<std::string>());
            model.assign(Field::message, model.message_, std::optional(MacL10n::restarting()));
          }
          model.finished();
        };
      },
      std::move(done));
}

void SetupModel::refreshCLILinkIfReady(Completion done) {
  refresh([this, done = std::move(done)] {
    // Before the hub and the app are enabled the link is startSetup()'s to make.
    const CLILink link = cliLink(dependencies_);
    if (phase_ == SetupPhase::ready && !link.isCurrent()) {
      try {
        link.install();
      } catch (...) {
        fail(std::current_exception());
      }
    }
    upgradeClaudeListener();
    if (done) done();
  });
}

void SetupModel::upgradeClaudeListener() {
  if (phase_ != SetupPhase::ready || agent(ConversationAgent::claude).link != AgentLink::connected) return;
  const SetupPaths& paths = dependencies_.paths;
  const auto text = AgentFile::readText(paths.claudeSettings());
  if (!text) return;
  // No listener of ours, or one that already waits a day: nothing to do.
  if (!AgentStatus::claudeListenerIsOutdated(*text)) return;
  try {
    const HookInstallOutcome outcome = ClaudeHooksInstaller(paths, dependencies_.now).install();
    if (outcome.kind == HookInstallOutcome::Kind::changed && outcome.backup) {
      assign(Field::message, message_, std::optional(MacL10n::claudeListenerUpgraded(paths.tilde(*outcome.backup))));
    }
  } catch (...) {
    fail(std::current_exception());
  }
  refresh();
}

}  // namespace velmo
