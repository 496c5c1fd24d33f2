// The work of one confirmed setup action, and the one line the user sees for its failure.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/System/ErrorCause.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Setup/CLILink.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <cctype>

namespace velmo {
namespace fs = std::filesystem;
namespace {

using Kind = SetupAction::Kind;

// What a program said, on one line: its lines trimmed and joined, and cut after a few hundred
// bytes (at a character's start) so that the card stays a card. systemctl's reports of the links
// it made ("Created symlink …") tell what worked, not what failed: they are left out.
std::string saidOnOneLine(std::string_view output) {
  // Counted in bytes and without the closing ellipsis, which adds three more in UTF-8.
  constexpr std::size_t most = 300;
  std::string out;
  while (!output.empty()) {
    // The last line may lack a newline: `end` is then npos, substr takes the rest, and `output`
    // becomes empty, which ends the loop.
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    // Skipped before the space is added, so dropped lines leave no double spaces.
    if (line.empty() || line.starts_with("Created symlink ")) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  if (out.size() <= most) return out;
  // out[cut] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. While it is a UTF-8 continuation byte the cut moves back: with a three-byte character
  // at bytes 299 to 301, the cut goes from 300 to 299 and the character is dropped whole.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "\u2026";
}

std::optional<std::string> outcomeMessage(const HookInstallOutcome& outcome, const SetupPaths& paths) {
  // A first install changes the file but has nothing to back up, so it gives no message, just as
  // an unchanged one does.
  if (outcome.kind == HookInstallOutcome::Kind::unchanged || !outcome.backup) return std::nullopt;
  return MacL10n::backupSaved(paths.tilde(*outcome.backup));
}

// Every hook command runs the link, so a connect makes it first and stops when it cannot.
void linkCLI(const SetupDependencies& dependencies) {
  CLILink(dependencies.paths, dependencies.bundledCLI, dependencies.appURL).install();
}

std::optional<std::string> install(const SetupDependencies& dependencies, const HookInstalling& installer) {
  // The link has to come before the hook file: an installer may refuse a command that is not
  // executable, as OwnHookFileInstaller does, and a hook written without its link would have
  // nothing to run.
  linkCLI(dependencies);
  return outcomeMessage(installer.install(), dependencies.paths);
}

std::optional<std::string> uninstall(const SetupDependencies& dependencies, const HookInstalling& installer) {
  // The link stays in place, because other connected agents' hooks run it too.
  return outcomeMessage(installer.uninstall(), dependencies.paths);
}

// An update is the connect's work again.
std::optional<std::string> connect(const OwnAgents::Row& agent, const SetupDependencies& dependencies) {
  // A connector does the whole job itself: linkCLI() is not called for it here, and with no
  // HookInstallOutcome there is no backup to report.
  if (const auto* connector = std::get_if<OwnAgents::Connector>(&agent.installer)) {
    connector->connect(dependencies);
    return std::nullopt;
  }
  return install(dependencies, *OwnAgents::installer(agent, dependencies));
}

std::optional<std::string> disconnect(const OwnAgents::Row& agent, const SetupDependencies& dependencies) {
  // The same split as in connect(), so an agent is disconnected by the same kind of installer that
  // connected it.
  if (const auto* connector = std::get_if<OwnAgents::Connector>(&agent.installer)) {
    connector->disconnect(dependencies);
    return std::nullopt;
  }
  return uninstall(dependencies, *OwnAgents::installer(agent, dependencies));
}

}  // namespace

// Does the work of one action and returns the line to show on success, or nothing when there is
// none to show. Failures leave as exceptions, which failureText() turns into words.
std::optional<std::string> SetupModel::apply(const Action& action, const SetupDependencies& dependencies) {
  // The switch below relies on this check. It guarantees that an agent verb has an agent, that the
  // agent is either a hook agent or found among the rows, and that allowReadOnlyPass comes with a
  // hook agent; without it the dereferences of hookAgent and action.agent could hit empty values.
  if (!action.fits(dependencies.ownAgents)) return std::nullopt;
  const SetupPaths& paths = dependencies.paths;
  const fs::path home = paths.velmoDir();
  const auto hookAgent = action.hookAgent();
  // Stays null for a hook agent and for an action without an agent. In the connect and disconnect
  // cases, null therefore means that hookAgent is set.
  const OwnAgents::Row* own =
      action.agent && !hookAgent ? OwnAgents::find(*action.agent, dependencies.ownAgents) : nullptr;
  switch (action.kind) {
    case Kind::connectAgent:
    case Kind::updateAgent:
      if (own) return connect(*own, dependencies);
      return install(dependencies, *HookAgents::installer(*hookAgent, dependencies));
    case Kind::disconnectAgent:
      if (own) return disconnect(*own, dependencies);
      return uninstall(dependencies, *HookAgents::installer(*hookAgent, dependencies));
    case Kind::allowReadOnlyPass:
      // fits() accepts this verb for every hook agent, so whether the agent supports the pass is
      // decided here; for one that does not, nothing is written.
      if (HookAgents::supportsReadOnlyPass(*hookAgent)) writeReadOnlyPass(*hookAgent, true, paths);
      return std::nullopt;
    // The raw id is enough, since fits() lets this verb through only for an agent with a row of
    // its own.
    case Kind::allowMessages: writeMessages(*action.agent, true, paths); return std::nullopt;
    case Kind::removeLegacy: LegacyInstall(paths, *dependencies.runner).remove(); return std::nullopt;
    case Kind::allowStart: {
      // The folders stay; only the switch goes on.
      const StartSettings saved = StartSettings::load(home);
      StartSettings(true, saved.folders).save(home);
      return std::nullopt;
    }
    // Passes fits() as a kind without an agent, but has no work in this function.
    case Kind::connectChecked: return std::nullopt;
  }
  return std::nullopt;
}

// Picks the message by the exception's type, rethrowing it so that the catch clauses do the
// sorting. Paths are shown in "~" form, and a type without a clause of its own ends in the general
// message.
std::string SetupModel::failureText(std::exception_ptr error, const SetupPaths& paths,
                                    const SetupDependencies::Log& log) {
  // std::rethrow_exception must not be given a null pointer, so an absent error is answered first.
  if (!error) return MacL10n::setupUnexpected();
  try {
    std::rethrow_exception(error);
  } catch (const ClaudeHooksError& failure) {
    if (failure.kind() == ClaudeHooksError::Case::missingCLI) return MacL10n::cliMissing(paths.tilde(failure.path()));
    // Any other kind of this error is reported against Claude's settings file, whereas
    // HooksFileError below brings the path of the file concerned.
    return MacL10n::settingsMalformed(paths.tilde(paths.claudeSettings()));
  } catch (const HooksFileError& failure) {
    if (failure.kind() == HooksFileError::Case::missingCLI) return MacL10n::cliMissing(paths.tilde(failure.path()));
    return MacL10n::settingsMalformed(paths.tilde(failure.path()));
  } catch (const AgentFile::ChangedMeanwhile& failure) {
    return MacL10n::changedMeanwhile(paths.tilde(failure.path1()));
  } catch (const UnsupportedProgramPath& failure) {
    return MacL10n::appPathUnsupported(paths.tilde(failure.program()));
  } catch (const UntrustedFolder& refused) {
    return MacL10n::folderRefused(paths.tilde(refused.folder()), refused.why());
  } catch (const CommandFailure& failure) {
    // systemctl's own words name the cause: no user manager, a unit it cannot load.
    const std::string said = saidOnOneLine(failure.output);
    // Empty when the program printed nothing, only blank lines or only symlink reports; the
    // command and its status then have to speak for themselves.
    if (said.empty()) return MacL10n::commandFailed(failure.commandLine, failure.status);
    return MacL10n::commandSaid(failure.commandLine, failure.status, said);
  } catch (const HermesError& failure) {
    // There is no default: a kind not listed would leave the switch and reach the general message
    // at the end, without being logged.
    switch (failure.kind()) {
      case HermesError::Case::notInstalled: return MacL10n::hermesNotInstalled();
      case HermesError::Case::pluginMissing: return MacL10n::pluginMissing();
      case HermesError::Case::commandFailed: {
        std::string command = "hermes";
        // Arguments are joined by plain spaces and not quoted, so {"a", "b c"} shows as "hermes a
        // b c"; the string is for reading, not for running.
        for (const auto& argument : failure.arguments()) command += " " + argument;
        return MacL10n::commandFailed(command, failure.status());
      }
    }
  } catch (...) {
    // The text names no cause: the log does.
    if (log) log("setup: " + causeOf(error));
  }
  // Reached after the catch-all clause, so the user sees a general sentence while the log, when
  // there is one, gets the cause.
  return MacL10n::setupUnexpected();
}

void SetupModel::writeReadOnlyPass(HookAgent agent, bool on, const SetupPaths& paths) {
  // Loads the saved settings first because save() is called on the whole object: starting from an
  // empty one would lose the other agents' entries.
  ReadOnlyPassSettings settings = ReadOnlyPassSettings::load(paths.velmoDir());
  settings.enabled[std::string(rawValue(agent))] = on;
  settings.save(paths.velmoDir());
}

void SetupModel::writeMessages(std::string_view agent, bool allowed, const SetupPaths& paths) {
  MessagingSettings settings = MessagingSettings::load(paths.velmoDir());
  // Only this agent's entry is set, under the id as given; the rest goes back as loaded. As in
  // writeReadOnlyPass(), nothing here guards against another writer between load and save, so such
  // a change would be overwritten.
  settings.allowed[std::string(agent)] = allowed;
  settings.save(paths.velmoDir());
}

}  // namespace velmo
