#pragma once
// The setup model as the views read it: one property per field they show, told by the model's
// observers, the connect-many rows and the last report as lists keyed by agent id, and every
// click as a call on the model. An action travels as its text (SetupAction::text:
// "connectCodex", "connectAgent:qwen").
//
// Lives on the main thread with the model, which must outlive it.

#include "VelmoMacUI/Qt/Kit/KeyedListModel.h"
#include "VelmoMacUI/Qt/Setup/StartFolderPicker.h"

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstddef>
#include <optional>
#include <vector>

namespace velmo {

class SetupModel;
struct SetupAction;

class SetupFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app makes the one face over its setup model")

  Q_PROPERTY(velmo::SetupFace::Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // Empty when there is none.
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  // The action waiting for confirmation; empty for none.
  Q_PROPERTY(QString confirming READ confirming NOTIFY confirmingChanged)
  // Connect-many's rows: roles agent, name, hasPlan, what, change, after, details, checked.
  // The ticked agents of its plan, and every candidate, ticked or not.
  Q_PROPERTY(velmo::KeyedListModel* connectPlanAgents READ connectPlanAgents CONSTANT)
  Q_PROPERTY(velmo::KeyedListModel* connectCandidates READ connectCandidates CONSTANT)
  // The last connect-many report: whether there is one, how many agents it connected, its
  // failures (agent, name, failure) and its steps (agent, name, text, copy, done).
  Q_PROPERTY(bool hasConnectReport READ hasConnectReport NOTIFY connectReportChanged)
  Q_PROPERTY(int connectedCount READ connectedCount NOTIFY connectReportChanged)
  Q_PROPERTY(velmo::KeyedListModel* connectFailures READ connectFailures CONSTANT)
  Q_PROPERTY(velmo::KeyedListModel* connectSteps READ connectSteps CONSTANT)

 public:
  // The phase as SetupPhase has it.
  enum class Phase { legacyInstall, needsSetup, requiresApproval, ready };
  Q_ENUM(Phase)

  // `dialog` is the start-folder picker's panel.
  explicit SetupFace(SetupModel& model, StartFolderPicker::Dialog dialog = StartFolderPicker::fileDialog,
                     QObject* parent = nullptr);
  ~SetupFace() override;

  Phase phase() const;
  bool busy() const;
  QString error() const;
  QString message() const;
  QString confirming() const;
  KeyedListModel* connectPlanAgents() const { return planAgents_; }
  KeyedListModel* connectCandidates() const { return candidates_; }
  bool hasConnectReport() const;
  int connectedCount() const;
  KeyedListModel* connectFailures() const { return failures_; }
  KeyedListModel* connectSteps() const { return steps_; }

  // The action's confirmation as the model has it now: title, lines, confirm, destructive;
  // empty for a text that names no action.
  Q_INVOKABLE QVariantMap plan(const QString& action) const;

  Q_INVOKABLE void ask(const QString& action);
  Q_INVOKABLE void cancel();
  // Reads the agents' files and the services again (each opening of the panel).
  Q_INVOKABLE void refresh();
  // Both hand their work to the model and return at once.
  Q_INVOKABLE void confirm();
  Q_INVOKABLE void startSetup();
  Q_INVOKABLE void setChecked(const QString& agent, bool checked);
  Q_INVOKABLE void toggleStepDone(const QString& agent);
  Q_INVOKABLE void dismissConnectReport();
  Q_INVOKABLE void addStartFolder(const QString& path);
  // The picker's panel; the chosen folder goes to addStartFolder.
  Q_INVOKABLE void pickStartFolder();

  SetupModel& model() const { return model_; }

  static QString actionText(const SetupAction& action);
  static std::optional<SetupAction> parseAction(const QString& text);

 signals:
  void phaseChanged();
  void busyChanged();
  void errorChanged();
  void messageChanged();
  void confirmingChanged();
  void connectReportChanged();
  // Once after a run of changes of the snapshot, so that what is made of several fields (the
  // plans, the connect-many rows) is made again once, on the next turn of the loop: a refresh
  // changes many fields at a time.
  void modelChanged();

 private:
  void scheduleUpdate();
  void updateConnectRows();
  void updateReport();

  SetupModel& model_;
  StartFolderPicker::Dialog dialog_;
  std::vector<std::size_t> observers_;
  KeyedListModel* planAgents_;
  KeyedListModel* candidates_;
  KeyedListModel* failures_;
  KeyedListModel* steps_;
  bool updatePending_ = false;
};

// One plan for the views: the plan of `action` over `setup`, made again whenever the model
// changes; its properties tell only when the plan itself changed.
class SetupPlanFace : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(SetupPlan)

  Q_PROPERTY(velmo::SetupFace* setup READ setup WRITE setSetup NOTIFY setupChanged)
  Q_PROPERTY(QString action READ action WRITE setAction NOTIFY actionChanged)
  Q_PROPERTY(QString title READ title NOTIFY planChanged)
  Q_PROPERTY(QStringList lines READ lines NOTIFY planChanged)
  Q_PROPERTY(QString confirm READ confirm NOTIFY planChanged)
  Q_PROPERTY(bool destructive READ destructive NOTIFY planChanged)

 public:
  using QObject::QObject;

  SetupFace* setup() const { return setup_; }
  void setSetup(SetupFace* setup);
  QString action() const { return action_; }
  void setAction(const QString& action);
  QString title() const { return plan_.value(QStringLiteral("title")).toString(); }
  QStringList lines() const { return plan_.value(QStringLiteral("lines")).toStringList(); }
  QString confirm() const { return plan_.value(QStringLiteral("confirm")).toString(); }
  bool destructive() const { return plan_.value(QStringLiteral("destructive")).toBool(); }

 signals:
  void setupChanged();
  void actionChanged();
  void planChanged();

 private:
  void update();

  QPointer<SetupFace> setup_;
  QMetaObject::Connection watch_;
  QString action_;
  QVariantMap plan_;
};

}  // namespace velmo
