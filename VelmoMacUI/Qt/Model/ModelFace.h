#pragma once
// The app's model as the request cards read it: the pending requests as a list keyed by id,
// the requests whose answer is on its way, the keyboard target, one shared one-second clock
// for the cards' time lines, and the answer operation; and what the tray panel shows around the
// cards: the hub, this computer, the paired devices, the bridge, the notices, the repairs (with
// the setup model's face the panel is given), the message and the update line.
//
// Lives on the main thread with the model, which must outlive it.

#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantList>
#include <cstddef>
#include <vector>

namespace velmo {

class MacModel;
class PendingRequestList;

class ModelFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app makes the one face over its model")

  Q_PROPERTY(velmo::PendingRequestList* pending READ pending CONSTANT)
  // The ids whose answer is on its way.
  Q_PROPERTY(QStringList answering READ answering NOTIFY answeringChanged)
  // The id of the card that takes the shortcuts; empty for none.
  Q_PROPERTY(QString keyboardTarget READ keyboardTarget NOTIFY keyboardTargetChanged)
  // The shared clock: the current time, moved on once a second while requests pend.
  Q_PROPERTY(QDateTime clock READ clock NOTIFY clockChanged)
  // A fixed time every card shows its times at (tests and previews); invalid for none.
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)

  // The panel's values.
  Q_PROPERTY(velmo::ModelFace::Hub hub READ hub NOTIFY hubChanged)
  Q_PROPERTY(QString macName READ macName CONSTANT)
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  Q_PROPERTY(int pendingCount READ pendingCount NOTIFY pendingCountChanged)
  Q_PROPERTY(int pairingCount READ pairingCount NOTIFY pairingsChanged)
  Q_PROPERTY(QString bridgeText READ bridgeText NOTIFY bridgeChanged)
  Q_PROPERTY(bool bridgeHealthy READ bridgeHealthy NOTIFY bridgeChanged)
  Q_PROPERTY(bool bridgeNeutral READ bridgeNeutral NOTIFY bridgeChanged)
  // Empty when there is none.
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(QString incomingUpdate READ incomingUpdate NOTIFY incomingUpdateChanged)
  // What the pending tile says while nothing is pending.
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)
  // The latest notices, newest first: maps of id, agent, title and createdAt.
  Q_PROPERTY(QVariantList notices READ notices NOTIFY noticesChanged)
  // The setup model's face whose suggestions the repairs take; none: no connect repair and no
  // unreadable files.
  Q_PROPERTY(velmo::SetupFace* setup READ setup WRITE setSetup NOTIFY setupChanged)
  // The repair tiles (PanelViews' maps) in display order.
  Q_PROPERTY(QVariantList repairs READ repairs NOTIFY repairsChanged)

 public:
  // The hub as HubStatus has it.
  enum class Hub { connecting, online, offline };
  Q_ENUM(Hub)
  // What became of an answer, as MacModel::AnswerResult has it.
  enum class Answer { applied, alreadyResolved, notFound, invalid, failed };
  Q_ENUM(Answer)

  explicit ModelFace(MacModel& model, QObject* parent = nullptr);
  ~ModelFace() override;

  PendingRequestList* pending() const { return pending_; }
  QStringList answering() const { return answering_; }
  QString keyboardTarget() const { return keyboardTarget_; }
  QDateTime clock() const { return clock_; }
  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);

  // A decision ("allow", "deny", "allow_always"; empty for none) and a text (null for none).
  // Returns at once; `answered` tells the result.
  Q_INVOKABLE void answer(const QString& id, const QString& decision, const QVariant& text);
  Q_INVOKABLE bool isAnswering(const QString& id) const { return answering_.contains(id); }

  // Moves the shared clock on to the current time, as each second does.
  void tick();

  Hub hub() const;
  static Hub hubOf(HubStatus hub);
  QString macName() const;
  QString versionLine() const;
  int pendingCount() const;
  int pairingCount() const;
  QString bridgeText() const;
  bool bridgeHealthy() const;
  bool bridgeNeutral() const;
  QString message() const;
  QString incomingUpdate() const;
  QString emptyText() const;
  QVariantList notices() const { return notices_; }
  SetupFace* setup() const;
  void setSetup(SetupFace* setup);
  QVariantList repairs() const { return repairs_; }

  // Reads the agents' links, the pairings and the live-push line again (each opening of the panel).
  Q_INVOKABLE void refreshLocalState();

  MacModel& model() const { return model_; }

 signals:
  void answeringChanged();
  void keyboardTargetChanged();
  void clockChanged();
  void nowChanged();
  void answered(const QString& id, velmo::ModelFace::Answer result);
  void hubChanged();
  void pendingCountChanged();
  void pairingsChanged();
  void bridgeChanged();
  void messageChanged();
  void incomingUpdateChanged();
  void emptyTextChanged();
  void noticesChanged();
  void setupChanged();
  void repairsChanged();

 private:
  void updatePending();
  void updateAnswering();
  // The clock runs only while a card shows its times without a fixed now.
  void updateClock();
  void watchPanelFields();
  void updateNotices();
  void updateRepairs();

  MacModel& model_;
  std::vector<std::size_t> observers_;
  PendingRequestList* pending_;
  QStringList answering_;
  QString keyboardTarget_;
  QDateTime clock_;
  QDateTime now_;
  QTimer timer_;
  QVariantList notices_;
  QPointer<SetupFace> setup_;
  QMetaObject::Connection setupWatch_;
  QVariantList repairs_;
};

}  // namespace velmo
