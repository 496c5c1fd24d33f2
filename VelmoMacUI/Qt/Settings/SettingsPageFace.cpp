/*
 * Turns the main model and the setup model into plain Qt values for the settings pages, and sends
 * the pages' clicks back to those models or to the window's actions. The section decides title,
 * intro and groups, while rows gathers the state of the rows into one map, rebuilt on each read. A
 * change in an observed field of either model emits rowsChanged, so a click that alters a model
 * comes back to the view by that route. The section is kept as a raw string and parsed again by
 * the getters that need it. Both models and the defaults are held by reference and must outlive
 * the object.
 */
#include "VelmoMacUI/Qt/Settings/SettingsPageFace.h"

#include "Platform/Desktop/SystemSettings.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Desktop/Workspace.h"
#include "VelmoBridgeCore/Log/BridgeLog.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nHeader.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/Model/MacL10nStatus.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/DeviceRowFace.h"
#include "VelmoMacUI/Settings/SettingsDiagnostics.h"
#include "VelmoMacUI/Settings/SettingsPageRows.h"
#include "VelmoMacUI/Settings/SettingsSections.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <algorithm>

namespace velmo {
namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QStringList agentIds(const std::vector<SettingsAgent>& agents) {
  QStringList ids;
  for (const SettingsAgent& agent : agents) ids << q(agent.agent);
  return ids;
}

std::string introOf(SettingsSection section) {
  switch (section) {
    case SettingsSection::general: return MacL10n::settingsGeneralIntro();
    case SettingsSection::agents: return MacL10n::settingsAgentsIntro();
    case SettingsSection::devices: return MacL10n::settingsDevicesIntro();
    case SettingsSection::icloud: return MacL10n::settingsIcloudIntro();
    case SettingsSection::advanced: return MacL10n::settingsAdvancedIntro();
    case SettingsSection::about: return MacL10n::settingsAboutIntro();
  }
  return {};
}

using Tone = SettingsPageFace::Tone;

// The order decides: healthy is green, a bridge still starting is grey, and whatever is left is
// orange. Red is used for the hub's dot, not for the bridge's.
Tone bridgeTone(const BridgeStatus& bridge) {
  if (bridge.isHealthy()) return Tone::green;
  if (std::holds_alternative<BridgeStatus::Starting>(bridge.value)) return Tone::grey;
  return Tone::orange;
}

// Spelled out case by case rather than cast, so the two enums need not keep the same order. The
// view gets the result as a number and compares it with Item, so an item added to SettingsItem
// needs a case here, or it would come out as legal.
SettingsPageFace::Item itemOf(SettingsItem item) {
  using I = SettingsItem;
  using F = SettingsPageFace::Item;
  switch (item) {
    case I::openAtLogin: return F::openAtLogin;
    case I::language: return F::language;
    case I::sounds: return F::sounds;
    case I::agents: return F::agents;
    case I::pairedDevices: return F::pairedDevices;
    case I::pairDevice: return F::pairDevice;
    case I::livePush: return F::livePush;
    case I::relayWhen: return F::relayWhen;
    case I::startFromPhone: return F::startFromPhone;
    case I::icloudStatus: return F::icloudStatus;
    case I::icloudRepair: return F::icloudRepair;
    case I::hubStatus: return F::hubStatus;
    case I::logs: return F::logs;
    case I::diagnostics: return F::diagnostics;
    case I::setUpAgain: return F::setUpAgain;
    case I::version: return F::version;
    case I::checkForUpdates: return F::checkForUpdates;
    case I::links: return F::links;
    case I::legal: break;
  }
  return F::legal;
}

}  // namespace

SettingsPageFace::SettingsPageFace(MacModel& model, SetupModel& setup, SettingsActions actions, UserDefaults& defaults,
                                   std::shared_ptr<const Workspace> workspace, QObject* parent)
    : QObject(parent),
      model_(model),
      setup_(setup),
      actions_(std::move(actions)),
      defaults_(defaults),
      workspace_(std::move(workspace)) {
  using M = MacModel::Field;
  // Only these fields of the main model refresh the rows. A row that starts to read another field
  // needs it added here, or it keeps its old value until something else emits rowsChanged.
  for (M field : {M::hub, M::bridge, M::pairings, M::livePush, M::soundsOn, M::incomingUpdate, M::updateCheck}) {
    modelObservers_.push_back(model_.observe(field, [this] { emit rowsChanged(); }));
  }
  using S = SetupModel::Field;
  // Observes the setup model's fields by number, from 0 up to connectReport. This relies on the
  // values being consecutive with connectReport as the last; a field placed after it would go
  // unobserved.
  for (int f = 0; f <= static_cast<int>(S::connectReport); ++f) {
    setupObservers_.push_back(setup_.observe(static_cast<S>(f), [this] { emit rowsChanged(); }));
  }
}

SettingsPageFace::~SettingsPageFace() {
  // The ids are kept in two lists because each must go back to the model that gave it.
  for (std::size_t id : modelObservers_) model_.stopObserving(id);
  for (std::size_t id : setupObservers_) setup_.stopObserving(id);
}

void SettingsPageFace::setSection(const QString& section) {
  // An unknown raw value is dropped without a signal, so the page stays on the section it had, and
  // section_ can only change to a value that parses.
  if (section == section_ || !fromRawValue<SettingsSection>(section.toStdString())) return;
  section_ = section;
  emit sectionChanged();
}

QString SettingsPageFace::title() const {
  const auto section = fromRawValue<SettingsSection>(section_.toStdString());
  if (section == SettingsSection::about) return QStringLiteral("Velmo Dassik");
  return section ? q(SettingsSections::title(*section)) : QString();
}

QString SettingsPageFace::intro() const {
  const auto section = fromRawValue<SettingsSection>(section_.toStdString());
  return section ? q(introOf(*section)) : QString();
}

bool SettingsPageFace::showsMark() const {
  return fromRawValue<SettingsSection>(section_.toStdString()) == SettingsSection::about;
}

QVariantList SettingsPageFace::groups() const {
  QVariantList list;
  const auto section = fromRawValue<SettingsSection>(section_.toStdString());
  if (!section) return list;
  for (const SettingsGroup& group : SettingsSections::groups(*section)) {
    QVariantList items;
    for (SettingsItem item : group.items) items << static_cast<int>(itemOf(item));
    // The agents flag is true only when the group holds the agents item and nothing else: {agents}
    // gives true, {agents, links} gives false. A missing title or footer becomes an empty string.
    list << QVariantMap{{"id", q(group.id())},
                        {"items", items},
                        {"title", group.title ? q(*group.title) : QString()},
                        {"footer", group.footer ? q(*group.footer) : QString()},
                        {"agents", group.items == std::vector<SettingsItem>{SettingsItem::agents}}};
  }
  return list;
}

QVariantMap SettingsPageFace::rows() const {
  const auto lists = SettingsPageRows::agentLists(setup_.settingsAgents());
  const auto buttons = SettingsPageRows::paneButtons(model_.bridge(), *workspace_);
  const auto updates = SettingsPageRows::updates(model_.incomingUpdate(), model_.updateCheck());
  QStringList pairings;
  for (const Pairing& pairing : model_.pairings()) pairings << q(pairing.id);
  const bool away = setup_.relay().relayWhen() == RelaySettings::When::away;
  // Any state but online and offline reads as connecting, with a grey dot; the text and the colour
  // below make the same distinction and must change together.
  const HubStatus hub = model_.hub();
  // The live push line needs at least one pairing and a state other than NotConfigured; otherwise
  // its text is empty.
  const bool livePushShown =
      !model_.pairings().empty() && !std::holds_alternative<LivePushLine::NotConfigured>(model_.livePush().value);
  // Enums go into the map as ints, to be compared with Tone and RelayWhen in QML, and absent texts
  // go in as empty strings, so each key is present on every read. The keys are the contract with
  // the view: renaming one here leaves its binding undefined.
  return {
      {"busy", setup_.busy()},
      {"connected", agentIds(lists.connected)},
      {"found", agentIds(lists.found)},
      {"notInstalled", agentIds(lists.notInstalled)},
      {"connectedHeader", q(SettingsPageRows::countHeader(MacL10n::settingsAgentsConnected(), lists.connected.size()))},
      {"foundHeader", q(SettingsPageRows::countHeader(MacL10n::settingsAgentsFound(), lists.found.size()))},
      {"notInstalledHeader",
       q(SettingsPageRows::countHeader(MacL10n::settingsAgentsNotInstalled(), lists.notInstalled.size()))},
      {"connectMany", q(MacL10n::connectManyButton(static_cast<MacL10n::Int>(lists.found.size())))},
      {"setupError", q(setup_.error().value_or(""))},
      {"setupMessage", q(setup_.message().value_or(""))},
      {"openAtLogin", q(SettingsPageRows::openAtLoginText(setup_.appStatus()))},
      {"languageName", q(SettingsPageRows::languageName(MacL10n::locale()))},
      {"showsChange", buttons.change},
      {"showsLoginItems", buttons.loginItems},
      {"soundsOn", model_.soundsOn()},
      {"pairings", pairings},
      {"noPairings", q(MacL10n::pairedPhones(0))},
      {"livePush", livePushShown ? q(MacL10n::livePush(model_.livePush())) : QString()},
      {"relayWhen", static_cast<int>(away ? RelayWhen::away : RelayWhen::always)},
      {"relayAway", q(MacL10n::relayAway(SettingsPageRows::awayMinutes(setup_.relay().awayAfterSeconds())))},
      {"bridgeText", q(model_.bridge().text())},
      {"bridgeColour", static_cast<int>(bridgeTone(model_.bridge()))},
      {"showsOpenNetwork", buttons.openNetwork},
      {"showsOpenICloud", buttons.openICloud},
      {"hubText", q(hub == HubStatus::online    ? MacL10n::hubOnline()
                    : hub == HubStatus::offline ? MacL10n::hubOffline()
                                                : MacL10n::hubConnecting())},
      {"hubColour", static_cast<int>(hub == HubStatus::online    ? Tone::green
                                     : hub == HubStatus::offline ? Tone::red
                                                                 : Tone::grey)},
      {"logsPath", q(setup_.dependencies().paths.tilde(BridgeLog::defaultURL(processEnvironment()).parent_path()))},
      {"versionLine", q(model_.versionLine())},
      {"updatesText", q(updates.text.value_or(""))},
      {"showsUpdatesButton", updates.showsButton},
      {"updatesButtonEnabled", updates.buttonEnabled},
  };
}

// With nothing stored the list counts as closed.
bool SettingsPageFace::showsNotInstalled() const { return defaults_.boolean(notInstalledKey).value_or(false); }

void SettingsPageFace::setShowsNotInstalled(bool shown) {
  // Compared with what the defaults hold, where no value counts as false: closing a list that was
  // never opened writes nothing and emits nothing.
  if (shown == showsNotInstalled()) return;
  defaults_.setBoolean(notInstalledKey, shown);
  emit showsNotInstalledChanged();
}

// Looks the name up among the current pairings, so the title is empty when no removal is waiting
// or the pairing has gone in the meantime.
QString SettingsPageFace::forgetTitle() const {
  for (const Pairing& pairing : model_.pairings()) {
    if (q(pairing.id) == forgetting_) return q(MacL10n::forgetConfirmTitle(pairing.name));
  }
  return {};
}

void SettingsPageFace::setNow(const QDateTime& now) {
  if (now == now_) return;
  now_ = now;
  emit nowChanged();
}

DeviceRowFace* SettingsPageFace::deviceRow(const QString& pairingId) {
  // The reference is to the hash's own slot, which operator[] creates as null for a new id, so the
  // assignment below also stores the face. A second call with the same id returns the same object.
  DeviceRowFace*& face = deviceRows_[pairingId];
  if (!face) {
    // The page is the parent, so the face lives as long as the page and QML does not take
    // ownership of it. A face whose pairing was removed stays in the hash and reports found() as
    // false.
    face = new DeviceRowFace(model_, this);
    face->setPairingId(pairingId);
  }
  return face;
}

// An action may be left unset, and calling an empty std::function throws, so the actions are
// tested before each call; an unset one makes the click do nothing.
void SettingsPageFace::pair() {
  if (actions_.pair) actions_.pair();
}
void SettingsPageFace::setUp() {
  if (actions_.setUp) actions_.setUp();
}
void SettingsPageFace::checkForUpdates() {
  if (actions_.checkForUpdates) actions_.checkForUpdates();
}
void SettingsPageFace::playSound() {
  if (actions_.playSound) actions_.playSound();
}
void SettingsPageFace::setSoundsOn(bool on) { model_.setSoundsOn(on); }

// A name other than these two opens nothing.
void SettingsPageFace::openPane(const QString& pane) {
  if (pane == "language") SystemSettings::open(SystemSettings::Pane::language, *workspace_);
  if (pane == "network") SystemSettings::open(SystemSettings::Pane::network, *workspace_);
}

void SettingsPageFace::openLink(const QString& page) {
  std::string language = MacL10n::localizer().resolvedLanguage();
  // Keeps the part before the first separator: "pt-BR" gives "pt", and "en" has no separator, so
  // find_first_of returns npos and substr keeps it whole. An empty result falls back to "en".
  language = language.substr(0, language.find_first_of("-_"));
  if (language.empty()) language = "en";
  if (actions_.open) actions_.open(SettingsActions::siteURL(page.toStdString(), language));
}

void SettingsPageFace::showLogs() {
  // The hub's home, as the bridge writes its log there.
  if (actions_.reveal) actions_.reveal(SettingsActions::finderTarget(BridgeLog::defaultURL(processEnvironment())));
}

void SettingsPageFace::copyDiagnostics() {
  // Each click copies fresh diagnostics, but only the first one emits copiedChanged: copied_ stays
  // true for the life of the page.
  if (actions_.copy) actions_.copy(SettingsDiagnostics::current(model_, setup_));
  if (copied_) return;
  copied_ = true;
  emit copiedChanged();
}

void SettingsPageFace::restartHub() {
  if (!setup_.busy()) setup_.restartHub();
}

void SettingsPageFace::setRelay(RelayWhen when) {
  setup_.setRelay(when == RelayWhen::away ? RelaySettings::When::away : RelaySettings::When::always);
}

void SettingsPageFace::connectAllFound() {
  // Returning before both calls leaves the checked candidates as they are while the setup model is
  // busy.
  if (setup_.busy()) return;
  setup_.checkAllCandidates();
  setup_.askConnectChecked();
}

void SettingsPageFace::askForget(const QString& pairingId) {
  if (forgetting_ == pairingId) return;
  forgetting_ = pairingId;
  emit forgettingChanged();
}

void SettingsPageFace::closeForget(bool forget) {
  // The removal runs while forgetting_ still holds the id; clearing first would lose it. A second
  // close, or one with nothing waiting, finds the id empty and neither removes nor signals.
  if (forget && !forgetting_.isEmpty()) model_.forget(forgetting_.toStdString());
  if (forgetting_.isEmpty()) return;
  forgetting_.clear();
  emit forgettingChanged();
}

}  // namespace velmo
