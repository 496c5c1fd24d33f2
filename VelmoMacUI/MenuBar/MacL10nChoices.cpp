// The members that choose their text by a value, or fill it from data of their own.

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAge.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nAlways.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nList.h"
#include "VelmoMacUI/MenuBar/MacL10nOnboarding.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/MenuBar/MacL10nRisk.h"
#include "VelmoShared/Start/StartOptions.h"

#include <vector>

namespace velmo::MacL10n {
namespace {

using Code = CommandRisk::Code;

// What stands in a risk sentence's placeholder when the risk has no argument.
enum class Missing { files, server, unknown };

// A risk text with one placeholder; missing picks the word that fills it when the risk carries no
// argument.
struct Sentence {
  std::string_view code;
  Formatted<Str> filled;  // with the argument
  Missing missing;
};

// A risk text without a placeholder: an argument the risk may carry is not shown.
struct Plain {
  std::string_view code;
  Fixed text;
};

// riskSentence searches this table before plainSentences, so a code listed in both would take its
// text from here.
constexpr Sentence filledSentences[] = {
    {Code::recursiveDelete, "risk.recursiveDelete", Missing::files},
    {Code::deletes, "risk.deletes", Missing::files},
    {Code::permissionsRecursive, "risk.permissionsRecursive", Missing::files},
    {Code::changesPermissions, "risk.changesPermissions", Missing::files},
    {Code::packageInstall, "risk.packageInstall", Missing::unknown},
    {Code::diskErase, "risk.diskErase", Missing::unknown},
    {Code::killProcesses, "risk.killProcesses", Missing::unknown},
    {Code::writesSensitive, "risk.writesSensitive", Missing::files},
    {Code::writesFile, "risk.writesFile", Missing::files},
    {Code::uploads, "risk.uploads", Missing::server},
    {Code::networkSend, "risk.networkSend", Missing::server},
    {Code::download, "risk.download", Missing::server},
    {Code::readsSecrets, "risk.readsSecrets", Missing::files},
};

constexpr Plain plainSentences[] = {
    {Code::privileged, "risk.privileged"},
    {Code::gitForcePush, "risk.gitForcePush"},
    {Code::gitResetHard, "risk.gitResetHard"},
    {Code::gitClean, "risk.gitClean"},
    {Code::gitPush, "risk.gitPush"},
    {Code::gitChanges, "risk.gitChanges"},
    {Code::pipeToShell, "risk.pipeToShell"},
    {Code::dockerDestroy, "risk.dockerDestroy"},
    {Code::readsEnvironment, "risk.readsEnvironment"},
    {Code::readOnly, "risk.readOnly"},
    {Code::disguised, "risk.disguised"},
    {Code::unknownCommand, "risk.unknownCommand"},
};

constexpr Fixed lowRisk{"risk.level.low"};
constexpr Fixed mediumRisk{"risk.level.medium"};
constexpr Fixed highRisk{"risk.level.high"};
constexpr Fixed filesArgument{"risk.arg.files"};
constexpr Fixed serverArgument{"risk.arg.server"};
constexpr Fixed unknownHigh{"risk.unknownHigh"};
// The same key as the Code::unknownCommand row above, so a code found in neither table reads like
// a command listed as unknown.
constexpr Fixed unknownCommand{"risk.unknownCommand"};

std::string placeholder(const std::optional<std::string>& argument, Missing missing) {
  if (argument) return *argument;
  switch (missing) {
    case Missing::files: return filesArgument();
    case Missing::server: return serverArgument();
    case Missing::unknown: break;
  }
  // Not looked up, so it is the same in every language.
  return "?";
}

struct Rule {
  std::string_view scope;
  Formatted<Str> text;
};

// Compared in this order.
constexpr Rule rules[] = {
    {AlwaysAllowOffer::Scope::session, "always.rule.session"},
    {AlwaysAllowOffer::Scope::localSettings, "always.rule.local"},
    {AlwaysAllowOffer::Scope::projectSettings, "always.rule.project"},
    {AlwaysAllowOffer::Scope::userSettings, "always.rule.user"},
    {AlwaysAllowOffer::Scope::hermes, "always.rule.hermes"},
};
// Takes the rule like the listed scopes do, so a scope added elsewhere still shows its rule before
// it gets a row here.
constexpr Formatted<Str> otherRule{"always.rule.other"};

constexpr Fixed ageNow{"age.now"};
constexpr Formatted<Int> ageMinutes{"age.minutes"};
constexpr Formatted<Int> ageHours{"age.hours"};
constexpr Formatted<Int> ageDays{"age.days"};

constexpr Formatted<Str> receivedPlain{"pairing.testReceived"};
constexpr Formatted<Str> receivedCloud{"pairing.testReceivedCloud"};
constexpr Formatted<Str> receivedLAN{"pairing.testReceivedLAN"};
constexpr Formatted<Str> waitingSince{"pairing.testWaiting"};

// One agent has a key of its own because its title carries no number; doneTitle takes the count.
constexpr Fixed doneTitleOne{"connect.doneTitleOne"};
constexpr Formatted<Int> doneTitle{"connect.doneTitle"};
constexpr Formatted<Str, Str> orText{"list.or"};
constexpr Formatted<Str> allowStart{"confirm.allowStart"};
constexpr Formatted<Int> welcomePromise{"onboarding.welcomePromise"};

// The promise names this many agents; written here, not counted from the agents' tables.
constexpr Int promisedAgents = 15;

}  // namespace

std::string riskLevel(CommandRisk::Level level) {
  switch (level) {
    case CommandRisk::Level::low: return lowRisk();
    case CommandRisk::Level::medium: return mediumRisk();
    case CommandRisk::Level::high: break;
  }
  return highRisk();
}

// The code decides the text and the level matters only as a fallback. A Code::deletes risk with
// the argument "build" fills "risk.deletes" with "build"; without an argument it is filled with
// the text of "risk.arg.files".
std::string riskSentence(const CommandRisk& risk) {
  for (const auto& sentence : filledSentences) {
    if (sentence.code == risk.code()) return sentence.filled(placeholder(risk.argument(), sentence.missing));
  }
  for (const auto& sentence : plainSentences) {
    if (sentence.code == risk.code()) return sentence.text();
  }
  // Low and medium risks share one fallback here; only a high one gets the stronger key.
  return risk.level() == CommandRisk::Level::high ? unknownHigh() : unknownCommand();
}

// Only the sentence around the rule is looked up; offer.rule itself goes in unchanged.
std::string alwaysAllowRule(const AlwaysAllowOffer& offer) {
  for (const auto& rule : rules) {
    if (rule.scope == offer.scope) return rule.text(offer.rule);
  }
  return otherRule(offer.rule);
}

std::string age(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
  // duration_cast cuts toward zero.
  const Int seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  // Also catches a negative span, as when the clock was set back between the two moments.
  if (seconds < 60) return ageNow();
  if (seconds < 3600) return ageMinutes(seconds / 60);
  if (seconds < 86400) return ageHours(seconds / 3600);
  // Each limit is the first second of the next unit: 3599 seconds give 59 minutes, 3600 give 1
  // hour, 86399 give 23 hours and 172800 give 2 days. Days are the largest unit, so 30 days stay
  // 30 days.
  return ageDays(seconds / 86400);
}

// Shows the time of day only, so a wait begun yesterday looks the same as one begun today.
std::string testWaiting(std::chrono::system_clock::time_point since) { return waitingSince(timeOfDay(since)); }

// Without a channel the sentence names only the time. With one, icloud has its own text and any
// other value takes the LAN text.
std::string testReceived(std::optional<VelmoAnswer::Channel> channel, std::chrono::system_clock::time_point at) {
  const std::string time = timeOfDay(at);
  if (!channel) return receivedPlain(time);
  switch (*channel) {
    case VelmoAnswer::Channel::icloud: return receivedCloud(time);
    case VelmoAnswer::Channel::lan: break;
  }
  return receivedLAN(time);
}

// The enum values share their names with the texts of MacL10nAgents.h; the unqualified calls are
// those texts.
std::string agentLink(AgentLink link) {
  switch (link) {
    case AgentLink::connected: return connected();
    case AgentLink::notConnected: return notConnected();
    case AgentLink::unreadable: break;
  }
  return unreadable();
}

// Zero takes the counted text as well: only exactly 1 uses doneTitleOne.
std::string connectDoneTitle(Int count) { return count == 1 ? doneTitleOne() : doneTitle(count); }

// Commas join all names but the last, and "list.or" adds that one: for "A", "B" and "C" the head
// becomes "A, B", and the text receives "A, B" and "C". The comma is fixed in the code, while the
// word between the two parts can be translated.
std::string orList(std::span<const std::string> names) {
  if (names.empty()) return {};
  // A single name is returned without a lookup, as there is nothing to join.
  if (names.size() == 1) return names.front();
  std::string head;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) head += ", ";
    head += names[i];
  }
  return orText(head, names.back());
}

// The names appear in the order of StartableAgent::supported, so reordering that list reorders the
// sentence.
std::string allowStartLine() {
  std::vector<std::string> names;
  for (const auto agent : StartableAgent::supported) names.push_back(agentName(agent));
  return allowStart(orList(names));
}

// The number is an argument, so a change of promisedAgents needs no change to the strings table.
std::string onbWelcomePromise() { return welcomePromise(promisedAgents); }

}  // namespace velmo::MacL10n
