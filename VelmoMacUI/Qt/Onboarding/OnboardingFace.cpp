/*
 * Turns the onboarding model, and the setup and main models behind it, into values for the
 * onboarding pages. Apart from the two child faces nothing is cached: getters compute their result
 * from the models on each call, and observers only emit the signal of the page whose values may
 * have changed. Clicks go the other way, as calls on the onboarding model or, for connecting
 * agents, as an action asked of the setup model. The destructor gives each model its own observer
 * ids back, so the models must still exist then.
 */
#include "VelmoMacUI/Qt/Onboarding/OnboardingFace.h"

#include "VelmoCore/RequestStore/TestRequests.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nOnboarding.h"
#include "VelmoMacUI/Onboarding/OnboardingAgents.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
#include "VelmoMacUI/Qt/Pairing/PairingFace.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/ConnectReport.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <QVariantMap>

namespace velmo {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

QString labelOf(OnboardingModel::Step step) {
  using S = OnboardingModel::Step;
  switch (step) {
    case S::welcome: return text(MacL10n::onbStepWelcome());
    case S::agents: return text(MacL10n::onbStepAgents());
    case S::pair: return text(MacL10n::onbStepPair());
    case S::test: return text(MacL10n::onbStepTest());
    case S::done: return text(MacL10n::onbStepDone());
  }
  return {};
}

// Maps by name and not by number, so the two enums may order their values differently. A value
// outside the enum counts as unreadable.
OnboardingFace::AgentStatus statusOf(SettingsAgent::Status status) {
  using S = SettingsAgent::Status;
  using A = OnboardingFace::AgentStatus;
  switch (status) {
    case S::connected: return A::connected;
    case S::needsReconnect: return A::needsReconnect;
    case S::notConnected: return A::notConnected;
    case S::notInstalled: return A::notInstalled;
    case S::unreadable: break;
  }
  return A::unreadable;
}

// What a row says of its status; a row that is not connected says nothing.
QString statusText(SettingsAgent::Status status) {
  using S = SettingsAgent::Status;
  switch (status) {
    case S::connected:
    // An agent that needs reconnecting reads as connected here; the row's status number still
    // tells the two apart.
    case S::needsReconnect: return text(MacL10n::connected());
    case S::unreadable: return text(MacL10n::unreadable());
    case S::notInstalled: return text(MacL10n::notInstalled());
    case S::notConnected: break;
  }
  return {};
}

}  // namespace

OnboardingFace::OnboardingFace(OnboardingModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      pairing_(new PairingFace(model.mac(), {}, this)),
      setupFace_(new SetupFace(model.setup(), StartFolderPicker::fileDialog, this)) {
  using F = OnboardingModel::Field;
  observers_.push_back(model_.observe(F::step, [this] { emit stepChanged(); }));
  // One phone change signals two pages, the pair page and the test page.
  observers_.push_back(model_.observe(F::phone, [this] {
    emit pairChanged();
    emit demoChanged();
  }));
  for (const F field : {F::demoID, F::demoFailed, F::sending}) {
    observers_.push_back(model_.observe(field, [this] { emit demoChanged(); }));
  }
  // The demo's outcome and the device it goes to come from the main model.
  using M = MacModel::Field;
  // The pair page is signalled as well because phoneLine() names the demo's target, which can
  // change with the pairings.
  for (const M field : {M::demos, M::demoSettledAt, M::pairings}) {
    macObservers_.push_back(model_.mac().observe(field, [this] {
      emit pairChanged();
      emit demoChanged();
    }));
  }
  // The connect button reads the ticked candidates, which follow most of the setup fields.
  for (const auto& [field, _] : RawValues<SetupModel::Field>::table) {
    setupObservers_.push_back(model_.setup().observe(field, [this] { emit setupChanged(); }));
  }
}

OnboardingFace::~OnboardingFace() {
  // Ids belong to the model that gave them out, hence three lists; an id passed to another model
  // could stop the wrong observer.
  for (const std::size_t id : observers_) model_.stopObserving(id);
  for (const std::size_t id : setupObservers_) model_.setup().stopObserving(id);
  for (const std::size_t id : macObservers_) model_.mac().stopObserving(id);
}

int OnboardingFace::step() const { return static_cast<int>(model_.step()); }
QString OnboardingFace::stepLabel() const { return labelOf(model_.step()); }

QStringList OnboardingFace::stepLabels() const {
  QStringList out;
  // Labels follow the table's order. The view can index them by step() only as long as that order
  // matches the raw values.
  for (const auto& [step, _] : RawValues<OnboardingModel::Step>::table) out << labelOf(step);
  return out;
}

int OnboardingFace::checkedConnects() const { return static_cast<int>(model_.setup().checkedConnects().size()); }
bool OnboardingFace::hasConnectReport() const { return model_.setup().connectReport().has_value(); }
bool OnboardingFace::busy() const { return model_.setup().busy(); }
QString OnboardingFace::connectTitle() const { return text(model_.setup().connectButtonTitle()); }

QString OnboardingFace::welcomePromise() const { return text(MacL10n::onbWelcomePromise()); }

QVariantList OnboardingFace::tips() const {
  const auto tip = [](const char* symbol, const std::string& line) {
    return QVariantMap{{"symbol", QString::fromUtf8(symbol)}, {"text", text(line)}};
  };
  return {tip("bell.badge", MacL10n::onbTipNotifications()), tip("platter.filled.top.iphone", MacL10n::onbTipLive()),
          tip("faceid", MacL10n::onbTipFaceID())};
}

QVariantList OnboardingFace::agentRows() const {
  const SetupModel& setup = model_.setup();
  QVariantList out;
  for (const SettingsAgent& row : OnboardingAgents::listed(setup.settingsAgents())) {
    const bool checkable = OnboardingAgents::checkable(row);
    // The hint is for an agent that is not connected and has a manual step; for instance, a
    // connected agent with such a step shows none.
    const bool hasStep = row.status == SettingsAgent::Status::notConnected && ManualStep::step(row.agent).has_value();
    out.append(QVariantMap{{"agent", text(row.agent)},
                           {"label", text(row.name())},
                           {"status", static_cast<int>(statusOf(row.status))},
                           {"statusText", statusText(row.status)},
                           {"checkable", checkable},
                           {"checked", checkable && !setup.connectUnchecked().contains(row.agent)},
                           {"stepHint", hasStep}});
  }
  return out;
}

QString OnboardingFace::agentsNote() const {
  const SetupModel& setup = model_.setup();
  using Note = OnboardingAgents::Note;
  // The choice rests on the listed rows, on whether anything can be connected and on whether a
  // report is shown. It uses the same listed() filter as agentRows(), so the note speaks of the
  // rows on view.
  switch (OnboardingAgents::note(OnboardingAgents::listed(setup.settingsAgents()), !setup.connectCandidates().empty(),
                                 setup.connectReport().has_value())) {
    case Note::none: break;
    case Note::everyAgentConnected: return text(MacL10n::onbNothingToConnect());
    case Note::noAgentFound: return text(MacL10n::onbNoAgentFound());
  }
  return {};
}

OnboardingFace::Phone OnboardingFace::phone() const {
  using S = OnboardingPhone::State;
  switch (model_.phone().state) {
    case S::waiting: return Phone::waiting;
    case S::connected: return Phone::connected;
    case S::none: break;
  }
  return Phone::none;
}

QString OnboardingFace::phoneLine() const {
  const OnboardingPhone& phone = model_.phone();
  // A phone that has connected is named first. With no phone state, an existing demo target is
  // named as already paired; while waiting, the line stays empty.
  if (phone.state == OnboardingPhone::State::connected) return text(MacL10n::onbConnected(phone.name));
  if (phone.state == OnboardingPhone::State::none) {
    if (const auto target = model_.demoTarget()) return text(MacL10n::onbAlreadyPaired(target->name));
  }
  return {};
}

OnboardingFace::Demo OnboardingFace::demo() const {
  using S = OnboardingDemo::State;
  const OnboardingDemo demo = model_.demo();
  switch (demo.state) {
    case S::waiting: return Demo::waiting;
    // The model has one answered state with a flag; the face splits it in two so that QML needs a
    // single value.
    case S::answered: return demo.allowed ? Demo::allowed : Demo::denied;
    case S::acknowledged: return Demo::acknowledged;
    case S::idle: return Demo::idle;
    case S::sending: return Demo::sending;
    case S::expired: return Demo::expired;
    case S::failed: return Demo::failed;
  }
  return Demo::idle;
}

QString OnboardingFace::demoLine() const {
  using S = OnboardingDemo::State;
  const OnboardingDemo demo = model_.demo();
  switch (demo.state) {
    case S::waiting: {
      const auto target = model_.demoTarget();
      // The target can be gone while the demo still waits, for example after its pairing is
      // removed, so a general name stands in.
      return text(MacL10n::onbTestWaiting(target ? target->name : std::string("iPhone")));
    }
    case S::answered:
      // The seconds are those the model recorded for the answer, not a running count.
      return text(demo.allowed ? MacL10n::onbTestAllowed(demo.seconds) : MacL10n::onbTestDenied(demo.seconds));
    case S::acknowledged: return text(MacL10n::onbTestAck());
    // Idle says something only if there is no phone to send to: with a target the line is empty,
    // without one it tells that a phone is missing.
    case S::idle: return hasTarget() ? QString() : text(MacL10n::onbTestNoPhone());
    case S::sending: return {};
    case S::expired: return text(MacL10n::onbTestExpired());
    case S::failed: return text(MacL10n::onbTestFailed());
  }
  return {};
}

bool OnboardingFace::hasTarget() const { return model_.demoTarget().has_value(); }
QString OnboardingFace::demoAgent() const { return text(std::string(DemoRequest::agent)); }
QString OnboardingFace::demoCommand() const { return text(std::string(DemoRequest::command)); }
QString OnboardingFace::demoFolder() const { return text(std::string(DemoRequest::cwd)); }

QVariantMap OnboardingFace::demoRisk() const {
  // The level comes from classifying the demo command itself, so the card follows the classifier's
  // rules instead of a fixed level. The command is constant, so the result needs no change signal.
  const CommandRisk risk = RiskClassifier::classify(DemoRequest::command);
  return {{"level", text(std::string(rawValue(risk.level())))}, {"code", text(std::string(risk.code()))}};
}

void OnboardingFace::goBack() { model_.back(); }
void OnboardingFace::next() { model_.next(); }

void OnboardingFace::go(int step) {
  // QML passes a plain number; one that onboardingStep() finds no step for is ignored, and the
  // current step stays.
  if (const auto target = onboardingStep(step)) model_.go(*target);
}

void OnboardingFace::finish() { model_.finish(); }

// Within this class the name hides QObject::connect, so linking signals here needs the qualified
// form.
void OnboardingFace::connect() {
  // With nothing ticked no confirmation is asked for.
  if (model_.setup().checkedConnects().empty()) return;
  // The action names no agent: its kind stands for the ticked ones. If make() gives no action,
  // nothing is asked.
  if (const auto action = SetupAction::make(SetupAction::Kind::connectChecked, std::nullopt))
    model_.setup().ask(*action);
}

void OnboardingFace::showQR() { model_.showQR(); }
void OnboardingFace::sendDemo() { model_.sendDemo(); }

}  // namespace velmo
