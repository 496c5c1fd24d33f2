#include "VelmoMacUI/Qt/Onboarding/OnboardingFace.h"

#include "VelmoMacUI/MenuBar/MacL10nOnboarding.h"
#include "VelmoMacUI/Onboarding/OnboardingModel.h"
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

}  // namespace

OnboardingFace::OnboardingFace(OnboardingModel& model, QObject* parent) : QObject(parent), model_(model) {
  observers_.push_back(model_.observe(OnboardingModel::Field::step, [this] { emit stepChanged(); }));
  // The connect button reads the ticked candidates, which follow most of the setup fields.
  for (const auto& [field, _] : RawValues<SetupModel::Field>::table) {
    setupObservers_.push_back(model_.setup().observe(field, [this] { emit setupChanged(); }));
  }
}

OnboardingFace::~OnboardingFace() {
  for (const std::size_t id : observers_) model_.stopObserving(id);
  for (const std::size_t id : setupObservers_) model_.setup().stopObserving(id);
}

int OnboardingFace::step() const { return static_cast<int>(model_.step()); }
QString OnboardingFace::stepLabel() const { return labelOf(model_.step()); }

QStringList OnboardingFace::stepLabels() const {
  QStringList out;
  for (const auto& [step, _] : RawValues<OnboardingModel::Step>::table) out << labelOf(step);
  return out;
}

int OnboardingFace::checkedConnects() const { return static_cast<int>(model_.setup().checkedConnects().size()); }
bool OnboardingFace::hasConnectReport() const { return model_.setup().connectReport().has_value(); }
bool OnboardingFace::busy() const { return model_.setup().busy(); }
QString OnboardingFace::connectTitle() const { return text(model_.setup().connectButtonTitle()); }

QString OnboardingFace::windowTitle() const { return text(MacL10n::onbWindowTitle()); }
QString OnboardingFace::productName() const { return QStringLiteral("Velmo Dassik"); }
QString OnboardingFace::skip() const { return text(MacL10n::onbSkip()); }
QString OnboardingFace::back() const { return text(MacL10n::onbBack()); }
QString OnboardingFace::nextTitle() const { return text(MacL10n::onbNext()); }
QString OnboardingFace::openMenuBar() const { return text(MacL10n::onbOpenMenuBar()); }
QString OnboardingFace::welcomeTitle() const { return text(MacL10n::onbWelcomeTitle()); }
QString OnboardingFace::welcomePromise() const { return text(MacL10n::onbWelcomePromise()); }
QString OnboardingFace::privacy() const { return text(MacL10n::onbPrivacy()); }
QString OnboardingFace::doneTitle() const { return text(MacL10n::onbDoneTitle()); }
QString OnboardingFace::menuBarHint() const { return text(MacL10n::onbMenuBarHint()); }

QVariantList OnboardingFace::tips() const {
  const auto tip = [](const char* symbol, const std::string& line) {
    return QVariantMap{{"symbol", QString::fromUtf8(symbol)}, {"text", text(line)}};
  };
  return {tip("bell.badge", MacL10n::onbTipNotifications()),
          tip("platter.filled.top.iphone", MacL10n::onbTipLive()),
          tip("faceid", MacL10n::onbTipFaceID())};
}

void OnboardingFace::goBack() { model_.back(); }
void OnboardingFace::next() { model_.next(); }

void OnboardingFace::go(int step) {
  if (const auto target = onboardingStep(step)) model_.go(*target);
}

void OnboardingFace::finish() { model_.finish(); }

void OnboardingFace::connect() {
  if (model_.setup().checkedConnects().empty()) return;
  if (const auto action = SetupAction::make(SetupAction::Kind::connectChecked, std::nullopt)) model_.setup().ask(*action);
}

void OnboardingFace::showQR() { model_.showQR(); }
void OnboardingFace::sendDemo() { model_.sendDemo(); }

}  // namespace velmo
