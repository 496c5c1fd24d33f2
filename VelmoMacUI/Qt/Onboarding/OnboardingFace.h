#pragma once
// The onboarding model as the onboarding window reads it: the step with its label, what the
// footer's connect button needs of the setup model, the pages' texts that the model fills in
// (the fixed ones come from Texts), and every click as a call on the model.
//
// Lives on the main thread with the model, which must outlive it.

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cstddef>
#include <vector>

namespace velmo {

class OnboardingModel;
class PairingFace;
class SetupFace;

class OnboardingFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app makes the face over its onboarding model")
  Q_MOC_INCLUDE("VelmoMacUI/Qt/Pairing/PairingFace.h")
  Q_MOC_INCLUDE("VelmoMacUI/Qt/Setup/SetupFace.h")

  // The step's raw value, 0 (welcome) to 4 (done).
  Q_PROPERTY(int step READ step NOTIFY stepChanged)
  Q_PROPERTY(QString stepLabel READ stepLabel NOTIFY stepChanged)
  Q_PROPERTY(QStringList stepLabels READ stepLabels CONSTANT)
  // The ticked connect candidates, whether a connect report is shown, whether setup works.
  Q_PROPERTY(int checkedConnects READ checkedConnects NOTIFY setupChanged)
  Q_PROPERTY(bool hasConnectReport READ hasConnectReport NOTIFY setupChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY setupChanged)
  Q_PROPERTY(QString connectTitle READ connectTitle NOTIFY setupChanged)

  // The welcome page's promise, which names how many agents there are, and the done page's
  // tips: symbol, text.
  Q_PROPERTY(QString welcomePromise READ welcomePromise CONSTANT)
  Q_PROPERTY(QVariantList tips READ tips CONSTANT)

  // The agents page: the setup model's face for its confirmation cards and checklist, the rows
  // it lists (agent, label, status (AgentStatus), statusText (empty for none), checkable,
  // checked, stepHint) and the note under them (empty for none).
  Q_PROPERTY(velmo::SetupFace* setup READ setupFace CONSTANT)
  Q_PROPERTY(QVariantList agentRows READ agentRows NOTIFY setupChanged)
  Q_PROPERTY(QString agentsNote READ agentsNote NOTIFY setupChanged)

  // The pair page: the phone's state, the line under the steps (empty for none), and the main
  // model's offer with its code.
  Q_PROPERTY(velmo::OnboardingFace::Phone phone READ phone NOTIFY pairChanged)
  Q_PROPERTY(QString phoneLine READ phoneLine NOTIFY pairChanged)
  Q_PROPERTY(PairingFace* pairing READ pairing CONSTANT)

  // The test page: the demo's state, its line, whether there is a phone to send to, and the
  // demo request the card shows.
  Q_PROPERTY(velmo::OnboardingFace::Demo demo READ demo NOTIFY demoChanged)
  Q_PROPERTY(QString demoLine READ demoLine NOTIFY demoChanged)
  Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY demoChanged)
  Q_PROPERTY(QString demoAgent READ demoAgent CONSTANT)
  Q_PROPERTY(QString demoCommand READ demoCommand CONSTANT)
  Q_PROPERTY(QString demoFolder READ demoFolder CONSTANT)
  // The demo command's risk: level and code (raw values).
  Q_PROPERTY(QVariantMap demoRisk READ demoRisk CONSTANT)

 public:
  // An agent row's status, as SettingsAgent::Status has it.
  enum class AgentStatus { connected, needsReconnect, notConnected, notInstalled, unreadable };
  Q_ENUM(AgentStatus)
  // The phone, as OnboardingPhone::State has it.
  enum class Phone { waiting, connected, none };
  Q_ENUM(Phone)
  // The demo, as OnboardingDemo::State has it, with answered told apart as allowed and denied.
  enum class Demo { waiting, allowed, denied, acknowledged, idle, sending, expired, failed };
  Q_ENUM(Demo)

  explicit OnboardingFace(OnboardingModel& model, QObject* parent = nullptr);
  ~OnboardingFace() override;

  int step() const;
  QString stepLabel() const;
  QStringList stepLabels() const;
  int checkedConnects() const;
  bool hasConnectReport() const;
  bool busy() const;
  QString connectTitle() const;

  QString welcomePromise() const;
  QVariantList tips() const;

  SetupFace* setupFace() const { return setupFace_; }
  QVariantList agentRows() const;
  QString agentsNote() const;

  Phone phone() const;
  QString phoneLine() const;
  PairingFace* pairing() const { return pairing_; }

  Demo demo() const;
  QString demoLine() const;
  bool hasTarget() const;
  QString demoAgent() const;
  QString demoCommand() const;
  QString demoFolder() const;
  QVariantMap demoRisk() const;

  // Back and Next: one step in raw-value order; Next on done finishes.
  Q_INVOKABLE void goBack();
  Q_INVOKABLE void next();
  Q_INVOKABLE void go(int step);
  Q_INVOKABLE void finish();
  // Asks the setup model to connect the ticked agents, after its confirmation.
  Q_INVOKABLE void connect();
  Q_INVOKABLE void showQR();
  Q_INVOKABLE void sendDemo();

 signals:
  void stepChanged();
  void setupChanged();
  void pairChanged();
  void demoChanged();

 private:
  OnboardingModel& model_;
  std::vector<std::size_t> observers_;
  std::vector<std::size_t> setupObservers_;
  std::vector<std::size_t> macObservers_;
  PairingFace* pairing_ = nullptr;
  SetupFace* setupFace_ = nullptr;
};

}  // namespace velmo
